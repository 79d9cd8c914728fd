#pragma once
// The one remote configuration of the running process: the held record, the verdict whether the
// makers demand a newer program version, the parser switches it turns on and off, the cached copy
// read at start-up, the `remote_config` command and the `remote_config_changed` event.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app_config/remote_config.hpp"
#include "data/update_gate.hpp"
#include "lib/app.hpp"
#include "lib/commands.hpp"
#include "lib/db.hpp"
#include "lib/kill_switches.hpp"

namespace va {

struct AppDb;
struct ParserSwitches;

// The settings row that holds the last accepted document as compact JSON text.
inline constexpr std::string_view kRemoteConfigCacheKey = "remote_config_cache";

// A copy of the held configuration with the verdict; reply of `remote_config`, payload of
// `remote_config_changed`.
struct RemoteConfigView {
  RemoteConfig config;
  bool update_required = false;
};

// The held configuration. Registered once at start-up as itself, as the program's
// UpdateRequirement (every command that asks `update_required(AppHandle&)` gets its verdict) and
// as its KillSwitches (every feature that asks `kill_switch_active(AppHandle&, name)`).
class RemoteConfigState : public UpdateRequirement, public KillSwitches {
 public:
  explicit RemoteConfigState(std::string app_version) : app_version_(std::move(app_version)) {}

  const std::string& app_version() const { return app_version_; }
  bool update_required() const override;
  bool kill_switch_active(std::string_view name) const override;

 private:
  friend RemoteConfigView snapshot_remote_config(const RemoteConfigState& state);
  friend void apply_remote_config(AppHandle& app, RemoteConfig config);

  const std::string app_version_;
  mutable std::mutex mu_;
  RemoteConfig config_;
};

// The two parser flags that the live-state worker reads at each message. Only
// apply_parser_switches changes them.
struct KillSwitchFlags {
  std::shared_ptr<std::atomic<bool>> screenshot_parser_disabled = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> log_parser_disabled = std::make_shared<std::atomic<bool>>(false);
};

// Copies the held record under the lock and works out the verdict outside it.
RemoteConfigView snapshot_remote_config(const RemoteConfigState& state);

// Whether `name` is among the active kill switches (exact comparison).
bool kill_switch_active(const RemoteConfigState& state, std::string_view name);

// Makes `config` current: switches the parsers, stores the record when it differs and then tells
// the windows with `remote_config_changed`. Does nothing while no state is registered.
void apply_remote_config(AppHandle& app, RemoteConfig config);

// Sets the quest store's quest-parser flag from the kill switches; one WARN line per change.
void apply_quest_parser_switch(const std::set<std::string>& kill_switches, std::atomic<bool>& quest_parser_off);

// Sets the screenshot-parser flag, then the log-parser flag, by atomic exchange; one WARN line
// per change.
void apply_parser_switches(const std::set<std::string>& kill_switches, std::atomic<bool>& screenshot_parser_disabled,
                           std::atomic<bool>& log_parser_disabled);

// The cached document: nothing without a row or when the text cannot be read (with the WARN line
// "ayar grubu okunamadı, varsayılan kullanıldı: remote_config_cache"); a database error as such.
DbResult<std::optional<nlohmann::json>> load_cached_remote_config(Database& db);

// The view as its JSON object, keys in their fixed order.
nlohmann::ordered_json remote_config_view_json(const RemoteConfigView& view);

// Whether the value nests arrays and objects deeper than the program's JSON depth limit.
bool json_too_deep(const nlohmann::json& value);

// Adds `remote_config`.
void register_remote_config_commands(CommandTable& table);

// Start-up, in the order the start-up hook runs them:
// registers KillSwitchFlags (both off) and hands its flags to the live-state worker's switches;
void register_kill_switch_flags(AppHandle& app, ParserSwitches& worker_switches);
// applies only the parser switches of the cached copy, before any game-log line or screenshot;
void apply_early_kill_switches(AppHandle& app, AppDb& settings_db, std::atomic<bool>& quest_parser_off);
// registers RemoteConfigState, applies the cached copy in full and starts the refresh task.
void start_remote_config(AppHandle& app);

}  // namespace va
