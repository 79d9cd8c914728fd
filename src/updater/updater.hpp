#pragma once
// The self-updater: a task that looks for a newer signed release every six hours, downloads and
// verifies its package, holds it in memory and announces it with `update_ready`; the commands
// `update_status` and `update_install`, the latter only while the player is in the menu.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "build_settings.hpp"
#include "http/fetch.hpp"
#include "lib/app.hpp"
#include "lib/commands.hpp"
#include "updater/extension.hpp"

namespace va::updater {

inline constexpr std::chrono::seconds kUpdateInterval{21600};
inline constexpr size_t kNotesLimit = 4000;

// The downloaded release waiting for installation.
struct PendingUpdate {
  UpdateHandle update;
  std::string bytes;
};

// The one shared updater record, registered at start whether or not updates are enabled.
struct UpdaterState {
  explicit UpdaterState(bool on) : enabled(on) {}
  // Set at creation, read without the lock.
  const bool enabled;
  // The file an installation replaces: the running executable unless a test names another.
  std::optional<std::filesystem::path> executable;

  std::mutex mu;
  std::optional<PendingUpdate> pending;
  std::optional<std::string> available;
  std::optional<std::string> error;
  bool checking = false;
  bool ready = false;
};

// `update_status`: enabled, checking, available, ready, error, in this order.
nlohmann::ordered_json update_status_json(UpdaterState& state);

// Release notes as the event carries them: control characters but the line feed removed, at most
// 4,000 kept characters, none when nothing but white space is left.
std::optional<std::string> clean_release_notes(const std::optional<std::string>& notes);

struct UpdaterTaskInputs {
  std::string running_version;
  // The updates base address, without "/stable/latest.json".
  std::string updates_base;
  std::string user_agent;
  std::shared_ptr<const HttpFetcher> fetcher;
  // Sleeps on the runtime's timer when unset. Tests record the waits through it and end the task
  // by answering false.
  std::function<asio::awaitable<bool>(std::chrono::milliseconds)> wait;
};

// One check cycle.
asio::awaitable<void> update_check_cycle(AppHandle& app, const UpdaterTaskInputs& in);

// The task body: a cycle at once, then one 21,600 s after the end of each.
asio::awaitable<void> run_updater_task(AppHandle& app, UpdaterTaskInputs in);

// `update_install`: answers "disabled", "in_raid", "not_ready" or "install_failed"; on success it
// does not answer, because the program starts again. When the new program cannot be started the
// old one is put back first; "install_failed" then means the old program is in place again, and
// "restore_failed" that it could not be put back.
void update_install(AppHandle& app, const nlohmann::json& args, Resolver resolver);

// Window-ready hook of the program: once the main page has loaded, the program an update replaced
// is no longer needed, and its kept copy beside the executable is removed.
void remove_kept_copy_on_main_ready(AppHandle& app, const std::string& label);
CommandReply update_status(AppHandle& app, const nlohmann::json& args);

void register_updater_commands(CommandTable& table);

// Start-up: registers the state (enabled when the trimmed key is not blank) and, only then,
// spawns the task, which reads the feed under `updates_base`.
void start_updater(AppHandle& app, const std::string& public_key_text,
                   const std::string& updates_base = build::updates_base);

}  // namespace va::updater
