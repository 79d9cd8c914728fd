/*
 * Runs the live-tracking steps of start-up: it builds the map catalogue, registers the
 * phase-notification guard, starts the live-state worker, starts the watchers and registers the
 * shared AppState. The operating system's folder watcher and trash sit in one process-wide record
 * behind a mutex. install_watcher_platform must fill that record before start_watchers copies it,
 * or the new watcher set gets empty services. start_watchers also ties the settings update path to
 * the watcher set through weak pointers, so those hooks never keep the set alive.
 */
#include "state/startup.hpp"

#include <mutex>

#include "lib/clock.hpp"
#include "lib/log.hpp"
#include "lib/panic.hpp"
#include "logs/discovery.hpp"
#include "settings/store.hpp"
#include "settings/update.hpp"
#include "state/positions.hpp"

namespace va {

namespace {

// One record per process. install_watcher_platform writes it, and each start_watchers call copies
// it once under the same mutex.
struct WatcherPlatform {
  std::mutex mu;
  FolderWatcherFactory folder_watchers;
  std::shared_ptr<Trash> trash;
};

// A function-local static: it is built on the first call from either function, and both functions
// then share it.
WatcherPlatform& watcher_platform() {
  static WatcherPlatform p;
  return p;
}

}  // namespace

void install_watcher_platform(FolderWatcherFactory folder_watchers, std::shared_ptr<Trash> trash) {
  auto& p = watcher_platform();
  std::lock_guard lk(p.mu);
  p.folder_watchers = std::move(folder_watchers);
  p.trash = std::move(trash);
}

std::vector<MapJson> load_startup_map_catalog(const std::optional<std::filesystem::path>& resource_dir,
                                              const std::optional<maps_pack::InstalledMapsPack>& pack) {
  std::vector<MapJson> maps;
  // With no resource folder the built-in list stays empty, so the catalogue holds only the pack's
  // maps, or nothing at all.
  if (resource_dir) {
    auto builtin = load_map_catalog(*resource_dir / "maps");
    if (builtin) maps = std::move(*builtin);
    else log_error("harita kataloğu yüklenemedi: " + builtin.error().text());
  }
  // Only the maps the signed manifest lists come from a pack; anything else in its folder is no
  // part of it.
  if (pack) maps = merge_pack_maps(std::move(maps), maps_pack::load_pack_maps(*pack));
  return maps;
}

void register_phase_notify_state(AppHandle& app, int64_t now_ms) {
  auto guard = std::make_shared<PhaseNotifyState>();
  // The clock reading is signed but since_ms is unsigned, so a negative time becomes 0. The
  // worker's notify_phase_change sends no alert until kPhaseNotifyGuardMs after this stamp.
  guard->since_ms = now_ms < 0 ? 0 : static_cast<uint64_t>(now_ms);
  app.registry().manage(guard);
}

Sender<StateMsg> start_live_state_worker(AppHandle& app, std::shared_ptr<LiveStateCell> live, ParserSwitches switches) {
  // The receiver becomes the worker's inbox. The sender is returned so the other steps can post
  // messages to the worker.
  auto [tx, rx] = make_channel<StateMsg>();
  StateWorkerContext ctx;
  ctx.inbox = std::move(rx);
  ctx.app = &app;
  ctx.live = std::move(live);
  ctx.switches = std::move(switches);
  if (!start_state_worker(std::move(ctx))) VA_FATAL("durum iş parçacığı başlatılamadı");
  return tx;
}

std::function<bool(LogEvent)> state_log_sender(Sender<StateMsg> sender) {
  // The lambda returns send's result, so the router learns whether the worker's channel accepted
  // the event.
  return [sender = std::move(sender)](LogEvent e) { return sender.send(state_msg::Log{std::move(e)}); };
}

std::shared_ptr<WatcherSetCell> start_watchers(AppHandle& app, const StateSetup& s, const Settings& settings) {
  auto cell = std::make_shared<WatcherSetCell>();
  if (s.state_sender) cell->set.state = *s.state_sender;
  cell->set.log_events = s.log_events;
  cell->set.last_log_event_ms = s.last_log_event_ms;
  {
    auto& p = watcher_platform();
    std::lock_guard lk(p.mu);
    // These are copied, not referenced, so an install that comes after this call does not reach
    // this set.
    cell->set.services.folder_watchers = p.folder_watchers;
    cell->set.services.trash = p.trash;
  }
  cell->set.services.find_game_log_dirs = [] { return find_game_log_dirs(); };
  cell->set.services.default_screenshots_dir = [] { return default_screenshots_dir(); };
  {
    // The first restart holds the cell's own mutex, the same lock the watcher-lock hook below
    // hands to the update path.
    std::lock_guard lk(cell->mu);
    restart_watchers(cell->set, settings);
  }
  auto hooks = settings_hooks(app);
  // Once the cell is gone, the lock hook returns an empty unique_lock that owns no mutex, and the
  // restart hook does nothing.
  std::weak_ptr<WatcherSetCell> weak = cell;
  hooks->set_watcher_lock([weak]() -> std::unique_lock<std::mutex> {
    if (auto c = weak.lock()) return std::unique_lock<std::mutex>(c->mu);
    return {};
  });
  // Called by the update path with the watcher-set lock already held.
  hooks->set_restart_watchers([weak](const Settings& next) {
    if (auto c = weak.lock()) restart_watchers(c->set, next);
  });
  // app is captured by reference. This stamp moves the guard window's start with the same clamp as
  // at registration, and does nothing if no guard is registered.
  hooks->set_phase_notify_stamp([&app](int64_t now_ms) {
    if (auto guard = app.registry().try_get<PhaseNotifyState>()) {
      std::lock_guard lk(guard->mu);
      guard->since_ms = now_ms < 0 ? 0 : static_cast<uint64_t>(now_ms);
    }
  });
  return cell;
}

void register_app_state(AppHandle& app, const StateSetup& s) {
  auto state = std::make_shared<AppState>();
  if (s.state_sender) state->state_sender = *s.state_sender;
  state->live = s.live;
  // The database may be missing. AppState then has no db, and the journal-mode step is skipped.
  state->db = app.registry().try_get<AppDb>();
  if (state->db) {
    std::lock_guard lk(state->db->mu);
    // Every shown position is written at once; without the write-ahead log each row would wait
    // for several disk syncs before the pages hear of the new position.
    if (auto r = use_write_ahead_log(state->db->conn); !r)
      log_warn("konum tablosu için günlük kipi ayarlanamadı: " + r.error().message);
  }
  state->watchers = s.watchers;
  app.registry().manage(state);
}

}  // namespace va
