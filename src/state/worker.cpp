/*
 * Runs the live-state worker: one thread takes each StateMsg from its inbox and applies it to the
 * shared LiveState under that state's lock. It publishes a new snapshot only when the message
 * changed what readers see. Log events move the phase from Menu to Matching, then InRaid, then
 * back to Menu. A screenshot fix is tied to the map that is current when the fix arrives.
 * select_catalog_map lets a map be chosen by hand, but only in Menu. Publishing runs outside the
 * lock and does these steps in order: the phase alert, the position row, the activity feed, the
 * state_changed event and the overlay phase.
 */
#include "state/worker.hpp"

#include <cmath>
#include <limits>
#include <thread>

#include "data/update_gate.hpp"
#include "lib/i18n.hpp"
#include "lib/log.hpp"
#include "lib/notify.hpp"
#include "lib/thread.hpp"
#include "maps/catalog.hpp"
#include "settings/store.hpp"
#include "state/positions.hpp"

namespace va {

namespace {

// Merges several lambdas into one visitor for std::visit. The deduction guide below lets
// Overload{...} be written without template arguments.
template <class... Fs>
struct Overload : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overload(Fs...) -> Overload<Fs...>;

// Used by both SceneMap and GameCreated. It takes the map from a log location and moves the phase
// to Matching.
void apply_location(LiveState& live, const std::vector<MapJson>& catalog, const std::string& raw) {
  live.log_location = raw;
  // If another location arrives while already in Matching, the fix taken meanwhile is kept. From
  // Menu or InRaid, the fix and its map are cleared.
  if (live.phase != RaidPhase::Matching) {
    live.last_fix.reset();
    live.fix_map_id.reset();
  }
  // A known log id is mapped to its catalogue id. An unknown one is stored as it is, so map_id can
  // hold an id that is not in the catalogue.
  if (const MapJson* m = find_map_by_log_id(catalog, raw)) {
    live.map_id = m->id;
  } else {
    // An unknown id that repeats is logged once; it is logged again after another map.
    if (live.map_id != raw) log_warn("logdaki harita kimliği katalogda yok: " + raw);
    live.map_id = raw;
  }
  live.map_from_log = true;
  live.phase = RaidPhase::Matching;
}

}  // namespace

void apply_log_event(LiveState& live, const LogEvent& event) {
  std::visit(Overload{
                 [&](const SceneMap& e) { apply_location(live, live.catalog, e.name); },
                 [&](const GameCreated& e) { apply_location(live, live.catalog, e.location); },
                 [&](const GameStarted& e) {
                   // A repeated GameStarted during a raid keeps the first start time.
                   if (live.phase == RaidPhase::InRaid) return;
                   // A time before 1970 cannot be stored unsigned; it counts as no time.
                   if (e.at_ms && *e.at_ms >= 0) live.raid_started_at_ms = static_cast<uint64_t>(*e.at_ms);
                   else live.raid_started_at_ms.reset();
                   live.phase = RaidPhase::InRaid;
                 },
                 [&](const MatchEnded&) {
                   // MatchEnded outside a raid, for example during Matching, leaves the phase
                   // unchanged.
                   if (live.phase == RaidPhase::InRaid) live.phase = RaidPhase::Menu;
                 },
                 [&](const SessionMode& e) { live.pve = e.pve; },
                 [&](const SessionChanged&) { live.phase = RaidPhase::Menu; },
                 [&](const LogReset&) {
                   // Clears the phase, the game mode and the log origin. map_id and the last fix
                   // are kept.
                   live.phase = RaidPhase::Menu;
                   live.pve.reset();
                   live.map_from_log = false;
                 },
                 [&](const QuestNotice&) {},
             },
             event);
}

// Returns true when readers need a new snapshot. Log and Fix compare snapshots built before and
// after, so a change only to unpublished fields such as log_location publishes nothing. The
// watching flags compare directly, and Refresh always publishes.
bool apply_state_msg(LiveState& live, const StateMsg& msg, const ParserSwitches& switches, uint64_t now_ms) {
  return std::visit(Overload{
                        [&](const state_msg::Log& m) {
                          // While a parser is switched off, its messages are dropped whole and the
                          // state does not change.
                          if (switches.log_parser_off->load()) return false;
                          auto before = build_state_snapshot(live);
                          apply_log_event(live, m.event);
                          return !state_snapshot_eq(before, build_state_snapshot(live));
                        },
                        [&](const state_msg::Fix& m) {
                          if (switches.screenshot_parser_off->load()) return false;
                          auto before = build_state_snapshot(live);
                          // The fix keeps the map that is current when it arrives, even if the map
                          // changes later.
                          live.fix_map_id = live.map_id;
                          live.last_fix = m.fix;
                          live.fix_received_at_ms = now_ms;
                          // The first accepted fix gets 1; 0 means there has been no fix yet.
                          ++live.fix_seq;
                          return !state_snapshot_eq(before, build_state_snapshot(live));
                        },
                        [&](const state_msg::ScreenshotsWatching& m) {
                          bool changed = live.screenshots_watching != m.on;
                          live.screenshots_watching = m.on;
                          return changed;
                        },
                        [&](const state_msg::LogsWatching& m) {
                          bool changed = live.logs_watching != m.on;
                          live.logs_watching = m.on;
                          return changed;
                        },
                        [&](const state_msg::Refresh&) { return true; },
                    },
                    msg);
}

// Works only in Menu and only with catalogue ids. It clears the log origin and location, so the
// map counts as chosen by hand.
bool select_catalog_map(LiveState& live, const std::string& id) {
  if (live.phase != RaidPhase::Menu) return false;
  if (!find_catalog_map(live.catalog, id)) return false;
  auto before = build_state_snapshot(live);
  live.map_id = id;
  live.map_from_log = false;
  live.log_location.reset();
  return !state_snapshot_eq(before, build_state_snapshot(live));
}

std::string map_display_name(const std::string& lang, const std::string& map_id) {
  // Tries the user's language, then English. A missing document, a missing maps object or a
  // non-string entry skips to the next language, and in the end the raw id is returned.
  for (const std::string& code : {lang, std::string("en")}) {
    const nlohmann::json* doc = locale_document(code);
    if (!doc || !doc->is_object()) continue;
    auto maps = doc->find("maps");
    if (maps == doc->end() || !maps->is_object()) continue;
    auto name = maps->find(map_id);
    if (name != maps->end() && name->is_string()) return name->get<std::string>();
  }
  return map_id;
}

namespace {

void replace_all(std::string& text, std::string_view from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains `from` is not
  // replaced again. For example, "{{map}}" becomes the map name exactly once.
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

void notify_phase_change(StateWorkerContext& ctx, const StateSnapshot& snap) {
  AppHandle& app = *ctx.app;
  // With no guard registered, no alert is ever sent.
  auto guard = app.registry().try_get<PhaseNotifyState>();
  if (!guard) return;
  std::optional<RaidPhase> previous;
  bool candidate = false;
  {
    std::lock_guard lk(guard->mu);
    int64_t now_signed = ctx.clock->now_ms();
    uint64_t now = now_signed < 0 ? 0 : static_cast<uint64_t>(now_signed);
    // last_phase is updated on every published snapshot, alert or not. The very first snapshot
    // only records the phase, because previous is empty.
    previous = guard->last_phase;
    guard->last_phase = snap.phase;
    // A saturating add: a since_ms within kPhaseNotifyGuardMs of the maximum gives until = max,
    // instead of wrapping to a small value that would open the window early.
    uint64_t until = guard->since_ms > std::numeric_limits<uint64_t>::max() - kPhaseNotifyGuardMs
                         ? std::numeric_limits<uint64_t>::max()
                         : guard->since_ms + kPhaseNotifyGuardMs;
    candidate = previous && *previous != snap.phase && now >= until;
  }
  if (!candidate) return;
  // While the makers demand a newer program version the match and raid alerts stay silent.
  if (update_required(app)) return;
  auto state = app.registry().try_get<AppState>();
  if (!state || !state->db) return;
  DbResult<Settings> settings;
  {
    std::lock_guard lk(state->db->mu);
    // Settings are loaded for each alert, so the latest alert toggles apply. The database lock is
    // held only for the load.
    settings = load_settings(state->db->conn);
  }
  if (!settings || !settings->alerts.desktop) return;
  const char* title_key = nullptr;
  const char* body_key = nullptr;
  // Matching alerts after any earlier phase. InRaid alerts only when it comes straight from
  // Matching. A move to Menu never alerts.
  if (snap.phase == RaidPhase::Matching) {
    title_key = "notify.matchFound";
    body_key = "notify.matchFoundBody";
  } else if (snap.phase == RaidPhase::InRaid && *previous == RaidPhase::Matching) {
    title_key = "notify.raidStarted";
    body_key = "notify.raidStartedBody";
  } else {
    return;
  }
  std::string title = translate_native(settings->language, title_key);
  std::optional<std::string> body;
  // With no map the notification has a title only.
  if (snap.map_id) {
    std::string text = translate_native(settings->language, body_key);
    replace_all(text, "{{map}}", map_display_name(settings->language, *snap.map_id));
    body = std::move(text);
  }
  bool sound = settings->alerts.sound;
  // The worker never waits for the desktop's notification service.
  try {
    // Detached. The thread owns the title and body and holds app by pointer, so app must outlive
    // the thread.
    std::thread([app_ptr = &app, title = std::move(title), body = std::move(body), sound] {
      run_guarded("notification", [&] { show_desktop_notification(*app_ptr, title, body, sound); });
    }).detach();
  } catch (const std::system_error&) {
    // The notification is dropped; the worker goes on.
  }
}

void record_position(StateWorkerContext& ctx, const StateSnapshot& snap) {
  // Nothing is stored without a fix or a map, or when the fix lies outside the map's bounds.
  if (!snap.last_fix || !snap.map_id || snap.last_fix->outside_bounds) return;
  const PositionFix& fix = *snap.last_fix;
  // Each received fix is offered once, even when several arrive within one millisecond.
  if (ctx.last_inserted_fix_seq->exchange(fix.seq) == fix.seq) return;
  auto state = ctx.app->registry().try_get<AppState>();
  if (!state || !state->db) return;
  std::lock_guard lk(state->db->mu);
  // NaN or infinite map coordinates are never written.
  if (!std::isfinite(fix.map_x) || !std::isfinite(fix.map_y)) return;
  (void)insert_position(state->db->conn, *snap.map_id, fix.map_x, fix.map_y, fix.floor, fix.received_at_ms);
}

}  // namespace

// Runs without the live-state lock, so the database, the feed and the event emission never hold
// it.
void publish_state(StateWorkerContext& ctx, const StateSnapshot& snapshot) {
  AppHandle& app = *ctx.app;
  notify_phase_change(ctx, snapshot);
  record_position(ctx, snapshot);
  // The feed gets the clock reading taken at publish time, not the fix's receive time.
  if (auto feed = app.registry().try_get<ActivityFeed>()) feed->on_snapshot(snapshot, ctx.clock->now_ms());
  try {
    // The same text get_state answers, so the event and the command agree to the byte.
    app.emit_json("state_changed", state_snapshot_json(snapshot));
  } catch (const std::exception&) {
    // A failed emission is dropped without a log line.
  }
  if (auto overlay = app.registry().try_get<OverlayPhaseSink>())
    overlay->game_phase(static_cast<uint8_t>(snapshot.phase));
}

// Returns when recv gives nothing, that is, when the inbox is closed.
void run_state_worker(StateWorkerContext ctx) {
  for (;;) {
    auto msg = ctx.inbox.recv();
    if (!msg) return;
    std::optional<StateSnapshot> snapshot;
    {
      // The lock covers only the apply and the snapshot build. A message that changes nothing
      // publishes nothing.
      std::lock_guard lk(ctx.live->mu);
      int64_t now = ctx.clock->now_ms();
      // A negative clock reading becomes 0, the same clamp used elsewhere for unsigned times.
      if (apply_state_msg(ctx.live->state, *msg, ctx.switches, now < 0 ? 0 : static_cast<uint64_t>(now)))
        snapshot = build_state_snapshot(ctx.live->state);
    }
    if (snapshot) publish_state(ctx, *snapshot);
  }
}

bool start_state_worker(StateWorkerContext ctx) {
  auto box = std::make_shared<StateWorkerContext>(std::move(ctx));
  // Boxed so the copyable std::function can carry the move-only context. A false result means the
  // thread did not start, and start_live_state_worker then stops the program.
  return spawn_named("velgan-atlas-state", "va-state", [box] { run_state_worker(std::move(*box)); });
}

}  // namespace va
