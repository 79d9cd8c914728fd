#pragma once
// The live-tracking steps of start-up: the map catalogue, the shared live state, the phase
// notification guard, the live-state worker, the watchers and the shared AppState record.
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "lib/app.hpp"
#include "lib/channel.hpp"
#include "logs/events.hpp"
#include "maps/catalog.hpp"
#include "maps_pack/pack.hpp"
#include "settings/settings.hpp"
#include "state/trash.hpp"
#include "state/watchers.hpp"
#include "state/worker.hpp"

namespace va {

// What the live-tracking steps hand to each other while start-up runs.
struct StateSetup {
  std::vector<MapJson> catalog;
  std::shared_ptr<LiveStateCell> live;
  std::optional<Sender<StateMsg>> state_sender;
  // Filled by the quest-event router's step: the road of the game-log watcher's events.
  std::optional<Sender<LogEvent>> log_events;
  std::shared_ptr<std::atomic<int64_t>> last_log_event_ms;
  // Filled by the remote configuration's step; both off until then.
  ParserSwitches switches;
  std::shared_ptr<WatcherSetCell> watchers;
};

// The operating system's folder watcher and trash, installed by the program's entry before the
// shell starts (the core cannot reach the platform layer itself). Without them no folder is
// watched and no screenshot is deleted.
void install_watcher_platform(FolderWatcherFactory folder_watchers, std::shared_ptr<Trash> trash);

// Built-in maps from the resource folder, with the maps a used pack's manifest lists laid over
// them. Failures are logged: a built-in folder that fails leaves the built-in maps out, a pack map
// that fails leaves that one map out.
std::vector<MapJson> load_startup_map_catalog(const std::optional<std::filesystem::path>& resource_dir,
                                              const std::optional<maps_pack::InstalledMapsPack>& pack);

void register_phase_notify_state(AppHandle& app, int64_t now_ms);

// Creates the state channel and starts the worker; stops the program when it cannot start.
Sender<StateMsg> start_live_state_worker(AppHandle& app, std::shared_ptr<LiveStateCell> live, ParserSwitches switches);

// The road from the quest-event router to the worker: each log event becomes a Log message.
std::function<bool(LogEvent)> state_log_sender(Sender<StateMsg> sender);

// Creates the watcher set, runs the first restart and wires the settings update path to it.
std::shared_ptr<WatcherSetCell> start_watchers(AppHandle& app, const StateSetup& s, const Settings& settings);

// Registers AppState; the application database is the one the settings step registered.
void register_app_state(AppHandle& app, const StateSetup& s);

}  // namespace va
