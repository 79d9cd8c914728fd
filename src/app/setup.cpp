#include "app/setup.hpp"

#include <cctype>

#include "account/service.hpp"
#include "app_config/state.hpp"
#include "build_settings.hpp"
#include "data/cache_open.hpp"
#include "data/scheduler.hpp"
#include "data/service.hpp"
#include "data/snapshot_index.hpp"
#include "http/fetch.hpp"
#include "lib/clock.hpp"
#include "lib/runtime.hpp"
#include "lib/log.hpp"
#include "maps_pack/task.hpp"
#include "overlay/controller.hpp"
#include "overlay/hotkeys.hpp"
#include "ocr/worker.hpp"
#include "quests/forwarder.hpp"
#include "settings/store.hpp"
#include "telemetry/send.hpp"
#include "updater/updater.hpp"

namespace va {

namespace {

// A build setting without white space at either end.
std::string trimmed_setting(std::string_view v) {
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.front()))) v.remove_prefix(1);
  while (!v.empty() && std::isspace(static_cast<unsigned char>(v.back()))) v.remove_suffix(1);
  return std::string(v);
}

}  // namespace

std::string start_line_text() { return std::string(build::product_name) + " " + build::version + " başladı"; }

namespace {

// One function per step, in the order start-up runs them. A step whose subsystem has not been
// built into the program yet does nothing; its subsystem fills it in place when it lands.

// 1. Program log: log folder, velgan-atlas.log and the panic handler.
void step_open_log(SetupState& s) { open_log(s.app.paths().log_dir); }

// 2. The start line with the package version.
void step_start_line(SetupState&) { log_info(start_line_text()); }

// 3. Map pack choice: the pack the pointer names, verified, when its maps are newer than the
// built-in ones (map packs).
void step_choose_map_pack(SetupState& s) {
  s.pack = maps_pack::choose_installed_pack(maps_pack::maps_pack_dir(s.app), build::updater_pubkey, build::version,
                                           maps_pack::builtin_maps_time());
}

// 4. Map catalogue, built-in maps merged with the chosen pack (live tracking).
void step_load_map_catalog(SetupState& s) { s.live.catalog = load_startup_map_catalog(s.app.paths().resource_dir, s.pack); }

// 5. The shared live state holding the catalogue (live tracking).
void step_create_live_state(SetupState& s) {
  s.live.live = std::make_shared<LiveStateCell>();
  s.live.live->state.catalog = s.live.catalog;
}

// 6. InstalledMapsPack, the used pack or none (map packs).
void step_register_installed_maps_pack(SetupState& s) {
  auto holder = std::make_shared<maps_pack::InstalledMapsPackHolder>();
  holder->pack = s.pack;
  s.app.registry().manage(std::move(holder));
}

// 7. The map-pack download task (map packs). Without a download address or a key to check packs
// with, every cycle would fail for the life of the process, so none is started.
void step_spawn_maps_pack_task(SetupState& s) {
  auto dir = maps_pack::maps_pack_dir(s.app);
  if (!dir) return;
  std::string base = trimmed_setting(build::maps_pack_base);
  std::string key = trimmed_setting(build::updater_pubkey);
  if (base.empty() || key.empty()) {
    log_info("harita paketi denetlenmeyecek: adres veya anahtar yapılandırılmamış");
    return;
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  maps_pack::MapsPackTaskInputs in;
  in.maps_pack_dir = *dir;
  in.running_version = build::version;
  if (s.pack) in.in_use_folder = s.pack->folder;
  in.public_key_text = key;
  in.fetcher = std::make_shared<HttpFetcher>(build_http_client());
  in.base_url = base;
  in.newest_maps_time = s.pack ? s.pack->manifest.maps_time : maps_pack::builtin_maps_time();
  AppHandle* app = &s.app;
  Runtime::shared().spawn("harita paketi", maps_pack::run_maps_pack_task(*app, std::move(in)));
}

// 8. Application database and settings, falling back to an in-memory database (settings).
void step_open_app_database(SetupState& s) {
  auto opened = open_app_database(s.app);
  s.app.registry().manage(opened.db);
  s.settings = std::move(opened.settings);
}

// 9. Overlay channel and OverlayHandle, the live-state worker's phase road into the channel and
// the settings update path's (overlay).
void step_register_overlay(SetupState& s) { s.overlay_inbox = register_overlay(s.app); }

// 10. An empty HotkeyRegistry, and the hotkey registration as the settings update path's last
// step (overlay).
void step_register_hotkey_registry(SetupState& s) { register_hotkey_registry(s.app); }

// 11. PhaseNotifyState stamped with the start-up time (live tracking).
void step_register_phase_notify(SetupState& s) { register_phase_notify_state(s.app, system_now_ms()); }

// 12. KillSwitchFlags, both off (remote configuration); the live-state worker started next reads
// its two flags.
void step_register_kill_switches(SetupState& s) { register_kill_switch_flags(s.app, s.live.switches); }

// 13. State channel and the thread "velgan-atlas-state"; fatal when it cannot start.
void step_start_state_worker(SetupState& s) {
  s.live.state_sender = start_live_state_worker(s.app, s.live.live, s.live.switches);
}

// 14. Quest store, quest channel and the thread "velgan-atlas-quests"; fatal when it cannot start.
void step_open_quest_store(SetupState& s) { s.quests = quests::start_quest_store(s.app); }

// 15. Parser switches of the cached remote configuration, in force before the quest-event router
// and the watchers hand over the first game-log line or screenshot (remote configuration).
void step_apply_early_kill_switches(SetupState& s) {
  auto db = s.app.registry().try_get<AppDb>();
  if (!db || !s.quests.store) return;
  apply_early_kill_switches(s.app, *db, *s.quests.store->quest_parser_off);
}

// 16. Log-event channel and the thread "velgan-atlas-log-forwarder"; fatal when it cannot start.
// Every log event but a quest notice goes on to the live-state worker in the order sent; the
// shared time of the last game-log event is handed to the data refresh task.
void step_start_quest_router(SetupState& s) {
  auto forwarder = quests::start_log_forwarder(state_log_sender(*s.live.state_sender), s.quests.quest_sender,
                                               s.quests.store->quest_parser_off);
  s.live.log_events = forwarder.sender;
  s.live.last_log_event_ms = forwarder.last_log_event_ms;

  auto inputs = std::make_shared<RefreshInputs>();
  inputs->last_log_event_ms = forwarder.last_log_event_ms;
  inputs->live = [live = s.live.live]() -> std::optional<LivePhaseView> {
    std::lock_guard lk(live->mu);
    LivePhaseView view;
    switch (live->state.phase) {
      case RaidPhase::Menu: view.phase = LivePhaseView::Phase::Menu; break;
      case RaidPhase::Matching: view.phase = LivePhaseView::Phase::Matching; break;
      case RaidPhase::InRaid: view.phase = LivePhaseView::Phase::InRaid; break;
    }
    view.logs_watching = live->state.logs_watching;
    return view;
  };
  s.app.registry().manage(std::move(inputs));
}

// 17. WatcherSet and the first restart_watchers (live tracking).
void step_start_watchers(SetupState& s) { s.live.watchers = start_watchers(s.app, s.live, s.settings); }

// Whether the build names a data server or the community source; without either, no dataset is
// ever fetched and the installation snapshot and the cache are all the data there is.
bool data_sources_configured() {
  return !trimmed_setting(build::relay_base).empty() || !trimmed_setting(build::upstream_base).empty();
}

// 18. Data cache and DataService (game data): the installation snapshot index, the data side's own
// HTTP client (none, with its ERROR line, when it cannot be built; none either in a build without
// data addresses, which would never use it), the cache file with its fallbacks, and the one service
// in the registry. Nothing is fetched or parsed here.
void step_build_data_service(SetupState& s) {
  auto snapshot = load_snapshot_index(s.app.paths().resource_dir);
  std::shared_ptr<HttpClient> client;
  if (data_sources_configured()) client = build_http_client();
  Database cache = open_data_cache_at_startup(s.app.paths().app_data_dir);
  auto service = new_data_service(build::relay_base, build::upstream_base, program_user_agent(), std::move(snapshot),
                                  std::make_shared<HttpFetcher>(std::move(client)), std::move(cache));
  s.app.registry().manage(std::move(service));
}

// 18a. The diagnostics endpoint of the build settings, with its own HTTP client when an address
// is set; diag_report_send finds it in the registry.
void step_register_diag_endpoint(SetupState& s) { register_diag_endpoint(s.app, build_diag_endpoint()); }

// 19. Price-tip channel, its road from the settings update path, and the thread "pricetip" with a
// copy of the settings, the data service and the live state (price tooltip).
void step_start_price_tip(SetupState& s) {
  start_price_tip(s.app, s.settings, s.app.registry().try_get<DataService>(), s.live.live);
}

// 20. The data refresh task (game data), with what the live state and the quest-event router
// registered for it. Without a data address every pass would only fail, so none is started; the
// readers still load the snapshot and the cache on first use.
void step_spawn_data_refresh(SetupState& s) {
  auto service = s.app.registry().try_get<DataService>();
  if (!service) return;
  if (!data_sources_configured()) {
    log_info("veri yenilenmeyecek: veri adresi yapılandırılmamış");
    return;
  }
  RefreshContext ctx;
  ctx.service = std::move(service);
  ctx.app = &s.app;
  if (auto inputs = s.app.registry().try_get<RefreshInputs>()) {
    ctx.live = inputs->live;
    ctx.last_log_event_ms = inputs->last_log_event_ms;
  }
  Runtime::shared().spawn("veri yenileme", run_refresh_loop(std::move(ctx)));
}

// 21. The account: its shared state, the stored sign-in and the sign-in deep links.
void step_init_account(SetupState& s) { account::init_account(s.app, account::build_account_inputs()); }

// 22. AppState (live tracking and settings).
void step_register_app_state(SetupState& s) { register_app_state(s.app, s.live); }

// 23. RemoteConfigState, the cached configuration applied in full, and its task.
void step_remote_config(SetupState& s) { start_remote_config(s.app); }

// 24. UpdaterState and, when enabled, the updater task (updates).
void step_updater(SetupState& s) { updater::start_updater(s.app, s.updater.public_key, s.updater.updates_base); }

// 25. The thread "velgan-atlas-overlay" with the settings read in step 8; an ERROR line when it
// cannot start (overlay).
void step_start_overlay_controller(SetupState& s) {
  if (!s.overlay_inbox) return;
  start_overlay_controller(s.app, std::move(*s.overlay_inbox), clone_settings(s.settings));
  s.overlay_inbox.reset();
}

}  // namespace

Result<void> setup(AppHandle& app, const UpdaterConfig& updater) {
  SetupState s{app, Settings{}, std::nullopt, {}, {}, std::nullopt, updater};
  step_open_log(s);
  step_start_line(s);
  step_choose_map_pack(s);
  step_load_map_catalog(s);
  step_create_live_state(s);
  step_register_installed_maps_pack(s);
  step_spawn_maps_pack_task(s);
  step_open_app_database(s);
  step_register_overlay(s);
  step_register_hotkey_registry(s);
  step_register_phase_notify(s);
  step_register_kill_switches(s);
  step_start_state_worker(s);
  step_open_quest_store(s);
  step_apply_early_kill_switches(s);
  step_start_quest_router(s);
  step_start_watchers(s);
  step_build_data_service(s);
  step_register_diag_endpoint(s);
  step_start_price_tip(s);
  step_spawn_data_refresh(s);
  step_init_account(s);
  step_register_app_state(s);
  step_remote_config(s);
  step_updater(s);
  step_start_overlay_controller(s);
  return {};
}

}  // namespace va
