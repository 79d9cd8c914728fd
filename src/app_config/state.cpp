/*
 * Holds the process's one remote configuration and spreads it to the rest of the program. Start-up
 * first registers the shared parser flags. It then applies only the kill switches of the copy
 * cached in the settings database, then registers RemoteConfigState, applies the cached copy in
 * full and spawns the refresh task. apply_remote_config is the path that replaces the held record:
 * it flips the quest, screenshot and log parser flags, swaps the record under the state's mutex
 * and emits a fresh snapshot. Readers copy the record under the same mutex and work out the update
 * verdict after releasing it.
 */
#include "app_config/state.hpp"

#include <cctype>
#include <utility>
#include <vector>

#include "app_config/task.hpp"
#include "build_settings.hpp"
#include "http/fetch.hpp"
#include "lib/dispatch.hpp"
#include "lib/log.hpp"
#include "lib/runtime.hpp"
#include "lib/version.hpp"
#include "quests/store.hpp"
#include "settings/store.hpp"
#include "settings/strict_json.hpp"
#include "state/worker.hpp"

namespace va {

namespace {

// Without a minimum version no update is demanded; otherwise compare_versions decides from the
// running version and the minimum.
bool verdict(const std::string& app_version, const std::optional<std::string>& minimum) {
  return minimum && compare_versions(app_version, *minimum);
}

// One transition of a switch flag: the exchange tells whether this call changed it, so each
// change is logged exactly once even if two callers raced.
void switch_flag(std::atomic<bool>& flag, bool wanted, std::string_view off_text, std::string_view on_text) {
  if (flag.exchange(wanted) == wanted) return;
  // A wanted value of true means the parser has just been turned off, so off_text is logged; false
  // logs on_text.
  log_warn(wanted ? off_text : on_text);
}

// An empty text also counts as blank, so an unset address or key stops the refresh task as well.
bool blank(std::string_view s) {
  for (unsigned char c : s)
    if (!std::isspace(c)) return false;
  return true;
}

std::string trim_ascii(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

bool RemoteConfigState::update_required() const {
  // The minimum is copied under the lock and compared after the lock is released, so the version
  // comparison never runs while mu_ is held.
  std::optional<std::string> minimum;
  {
    std::lock_guard lk(mu_);
    minimum = config_.min_supported_version;
  }
  return verdict(app_version_, minimum);
}

RemoteConfigView snapshot_remote_config(const RemoteConfigState& state) {
  RemoteConfigView view;
  {
    std::lock_guard lk(state.mu_);
    view.config = state.config_;
  }
  view.update_required = verdict(state.app_version_, view.config.min_supported_version);
  return view;
}

bool RemoteConfigState::kill_switch_active(std::string_view name) const {
  std::lock_guard lk(mu_);
  // The key is copied into a std::string because the set's default comparator only takes
  // std::string.
  return config_.kill_switches.count(std::string(name)) > 0;
}

bool kill_switch_active(const RemoteConfigState& state, std::string_view name) {
  return state.kill_switch_active(name);
}

void apply_quest_parser_switch(const std::set<std::string>& kill_switches, std::atomic<bool>& quest_parser_off) {
  switch_flag(quest_parser_off, kill_switches.count("quest_parser") > 0,
              "uzak yapılandırma: quest_parser kapatıldı (logdan görev olayı işlenmiyor)",
              "uzak yapılandırma: quest_parser yeniden açıldı");
}

void apply_parser_switches(const std::set<std::string>& kill_switches, std::atomic<bool>& screenshot_parser_disabled,
                           std::atomic<bool>& log_parser_disabled) {
  switch_flag(screenshot_parser_disabled, kill_switches.count("screenshot_parser") > 0,
              "uzak yapılandırma: screenshot_parser kapatıldı (ekran görüntüsü konumu işlenmiyor)",
              "uzak yapılandırma: screenshot_parser yeniden açıldı");
  switch_flag(log_parser_disabled, kill_switches.count("log_parser") > 0,
              "uzak yapılandırma: log_parser kapatıldı (log olayları işlenmiyor)",
              "uzak yapılandırma: log_parser yeniden açıldı");
}

void apply_remote_config(AppHandle& app, RemoteConfig config) {
  // Without a registered state nothing happens at all, the parser flags included.
  auto state = app.registry().try_get<RemoteConfigState>();
  if (!state) return;
  // The parser flags are switched before the comparison below, so they follow every applied
  // record, even one equal to the held record, which sends no event.
  if (auto store = app.registry().try_get<quests::QuestStore>())
    apply_quest_parser_switch(config.kill_switches, *store->quest_parser_off);
  if (auto flags = app.registry().try_get<KillSwitchFlags>())
    apply_parser_switches(config.kill_switches, *flags->screenshot_parser_disabled, *flags->log_parser_disabled);
  {
    std::lock_guard lk(state->mu_);
    // RemoteConfig's defaulted == compares every field, so an identical record leaves the state
    // and the windows untouched.
    if (state->config_ == config) return;
    state->config_ = std::move(config);
  }
  // The view is copied after the replacement and sent without holding the lock.
  RemoteConfigView view = snapshot_remote_config(*state);
  bool sent = false;
  // A failing or throwing emit only costs a WARN line; the new record stays in place either way.
  try {
    sent = app.emit("remote_config_changed", remote_config_view_json(view));
  } catch (const std::exception&) {
    sent = false;
  }
  if (!sent) log_warn("olay arayüze gönderilemedi: remote_config_changed");
}

// The root counts as depth 1 and scalars are never checked, so only an array or object past the
// limit fails. With a limit of 2, [[1]] passes and [[[1]]] is too deep.
bool json_too_deep(const nlohmann::json& value) {
  // Walked with a stack of its own: the document may nest far deeper than a thread's stack allows.
  std::vector<std::pair<const nlohmann::json*, size_t>> stack{{&value, 1}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (!node->is_structured()) continue;
    if (depth > kMaxJsonDepth) return true;
    for (const auto& child : *node) stack.emplace_back(&child, depth + 1);
  }
  return false;
}

DbResult<std::optional<nlohmann::json>> load_cached_remote_config(Database& db) {
  auto row = read_setting_value(db, kRemoteConfigCacheKey);
  // A database error is passed on unchanged; a missing row is an empty optional, not an error.
  if (!row) return tl::unexpected(row.error());
  if (!*row) return std::optional<nlohmann::json>();
  const std::string& text = **row;
  // The JSON reader would skip a byte-order mark; the program never writes one, so a text that
  // starts with it is not the cached copy.
  bool bom = text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0;
  nlohmann::json doc = bom ? nlohmann::json(nlohmann::json::value_t::discarded)
                           : nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  // Unreadable or too-deep text is treated like a missing row, so start-up goes on with the
  // default configuration; the stored row itself is not touched.
  if (doc.is_discarded() || json_too_deep(doc)) {
    log_warn("ayar grubu okunamadı, varsayılan kullanıldı: " + std::string(kRemoteConfigCacheKey));
    return std::optional<nlohmann::json>();
  }
  return std::optional<nlohmann::json>(std::move(doc));
}

// Every key is always present, with null for an absent minimum version, announcement or relay
// address, so the windows get the same shape each time. Flags and switches come out in their map
// and set order.
nlohmann::ordered_json remote_config_view_json(const RemoteConfigView& view) {
  const RemoteConfig& c = view.config;
  nlohmann::ordered_json o;
  o["min_supported_version"] = c.min_supported_version ? nlohmann::ordered_json(*c.min_supported_version)
                                                       : nlohmann::ordered_json(nullptr);
  nlohmann::ordered_json flags = nlohmann::ordered_json::object();
  for (const auto& [name, on] : c.flags) flags[name] = on;
  o["flags"] = std::move(flags);
  nlohmann::ordered_json switches = nlohmann::ordered_json::array();
  for (const auto& name : c.kill_switches) switches.push_back(name);
  o["kill_switches"] = std::move(switches);
  if (c.announcement) {
    nlohmann::ordered_json texts = nlohmann::ordered_json::object();
    for (const auto& [lang, text] : *c.announcement) texts[lang] = text;
    o["announcement"] = std::move(texts);
  } else {
    o["announcement"] = nullptr;
  }
  o["relay_url"] = c.relay_url ? nlohmann::ordered_json(*c.relay_url) : nlohmann::ordered_json(nullptr);
  o["update_required"] = view.update_required;
  return o;
}

void register_remote_config_commands(CommandTable& table) {
  table.add_sync("remote_config", [](AppHandle& app, const nlohmann::json&) -> CommandReply {
    // The command only reads the held record and never fetches. It fails with the registry
    // lookup's error while no state is registered.
    auto state = shared_object<RemoteConfigState>(app, "remote_config", "state");
    if (!state) return command_error(state.error());
    return remote_config_view_json(snapshot_remote_config(**state));
  });
}

void register_kill_switch_flags(AppHandle& app, ParserSwitches& worker_switches) {
  auto flags = std::make_shared<KillSwitchFlags>();
  // When a KillSwitchFlags is already registered, manage refuses the new one and the registered
  // one is used, so the worker gets the atomics that apply_parser_switches later finds.
  if (!app.registry().manage(flags)) flags = app.registry().try_get<KillSwitchFlags>();
  worker_switches.screenshot_parser_off = flags->screenshot_parser_disabled;
  worker_switches.log_parser_off = flags->log_parser_disabled;
}

void apply_early_kill_switches(AppHandle& app, AppDb& settings_db, std::atomic<bool>& quest_parser_off) {
  DbResult<std::optional<nlohmann::json>> cached;
  {
    // The settings connection is locked only for the read; parsing and switching happen after it
    // is released.
    std::lock_guard lk(settings_db.mu);
    cached = load_cached_remote_config(settings_db.conn);
  }
  // A database error and a missing row leave every parser on, without a log line.
  if (!cached || !*cached) return;
  // The cache is parsed with the build's version, so until_version limits decide as they will in
  // the full apply; only the kill switches are used here.
  RemoteConfig config = parse_remote_config(**cached, build::version);
  apply_quest_parser_switch(config.kill_switches, quest_parser_off);
  if (auto flags = app.registry().try_get<KillSwitchFlags>())
    apply_parser_switches(config.kill_switches, *flags->screenshot_parser_disabled, *flags->log_parser_disabled);
}

void start_remote_config(AppHandle& app) {
  auto state = std::make_shared<RemoteConfigState>(build::version);
  // The two interfaces are registered only when the state itself was newly registered, so a
  // repeated call does not add a second state as either interface.
  if (app.registry().manage(state)) {
    app.registry().manage(std::static_pointer_cast<UpdateRequirement>(state));
    app.registry().manage(std::static_pointer_cast<KillSwitches>(state));
  }

  // Starts as an empty result, so a missing AppState or database counts as no cached copy.
  DbResult<std::optional<nlohmann::json>> cached = std::optional<nlohmann::json>();
  if (auto app_state = app.registry().try_get<AppState>(); app_state && app_state->db) {
    std::lock_guard lk(app_state->db->mu);
    cached = load_cached_remote_config(app_state->db->conn);
  }
  if (cached && *cached) apply_remote_config(app, parse_remote_config(**cached, build::version));

  // Without an address or key every cycle would fail for the life of the process; the cached
  // copy above still applies.
  if (blank(build::backend_url) || blank(build::backend_key)) {
    log_info("uzak yapılandırma alınmayacak: sunucu adresi yapılandırılmamış");
    return;
  }
  RemoteConfigTaskOptions options;
  // The build values are trimmed of ASCII white space before use, matching the blank test above.
  options.base_url = trim_ascii(build::backend_url);
  options.publishable_key = trim_ascii(build::backend_key);
  options.running_version = build::version;
  auto fetcher = std::make_shared<HttpFetcher>(build_http_client());
  AppHandle* app_ptr = &app;
  // The task gets the application handle, its own HTTP fetcher and the options by move; spawn runs
  // it on the shared runtime under the given name.
  Runtime::shared().spawn("uzak yapılandırma", run_remote_config_task(*app_ptr, std::move(fetcher), std::move(options)));
}

}  // namespace va
