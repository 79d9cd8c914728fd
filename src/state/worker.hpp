#pragma once
// The live-state worker: the one thread that changes the live game state. It takes `StateMsg`
// values from its channel, applies them to the shared `LiveState` and, whenever the published
// view changed, publishes it: the match and raid notifications, the positions row, the activity
// feed, the `state_changed` event and the phase for the overlay, in that order.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "lib/app.hpp"
#include "lib/channel.hpp"
#include "lib/clock.hpp"
#include "logs/events.hpp"
#include "screenshot/parse.hpp"
#include "state/snapshot.hpp"

namespace va {

struct AppDb;
struct WatcherSetCell;

namespace state_msg {
struct Log {
  LogEvent event;
};
struct Fix {
  ScreenshotFix fix;
};
struct ScreenshotsWatching {
  bool on = false;
};
struct LogsWatching {
  bool on = false;
};
struct Refresh {};
}  // namespace state_msg

using StateMsg = std::variant<state_msg::Log, state_msg::Fix, state_msg::ScreenshotsWatching,
                              state_msg::LogsWatching, state_msg::Refresh>;

// The live state behind its own lock. Never held while publishing.
struct LiveStateCell {
  std::mutex mu;
  LiveState state;
};

// The guard of the phase notifications.
struct PhaseNotifyState {
  std::mutex mu;
  uint64_t since_ms = 0;
  std::optional<RaidPhase> last_phase;
};
inline constexpr uint64_t kPhaseNotifyGuardMs = 15000;

// The shared record that commands and workers reach through the registry.
struct AppState {
  Sender<StateMsg> state_sender;
  std::shared_ptr<LiveStateCell> live;
  std::shared_ptr<AppDb> db;
  std::shared_ptr<WatcherSetCell> watchers;
};

// The activity feed of the account side: receives every published snapshot and counts the shown
// price tooltips. Registered by the account subsystem; while none is registered both are skipped.
class ActivityFeed {
 public:
  virtual ~ActivityFeed() = default;
  // Derives the activity events of the snapshot under the feed's own lock and queues them.
  virtual void on_snapshot(const StateSnapshot& snapshot, int64_t now_ms) = 0;
  // Counts one price tooltip shown to the player, under the feed's own lock.
  virtual void add_price_tip_use() = 0;
};

// The overlay controller's road for the game phase (0 Menu, 1 Matching, 2 InRaid). Registered by
// the overlay subsystem; while none is registered the step is skipped.
class OverlayPhaseSink {
 public:
  virtual ~OverlayPhaseSink() = default;
  virtual void game_phase(uint8_t phase) = 0;
};

// The parser switches of the remote configuration: while one is on, the worker drops the
// matching messages. Only read here.
struct ParserSwitches {
  std::shared_ptr<std::atomic<bool>> screenshot_parser_off = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> log_parser_off = std::make_shared<std::atomic<bool>>(false);
};

struct StateWorkerContext {
  Receiver<StateMsg> inbox;
  AppHandle* app = nullptr;
  std::shared_ptr<LiveStateCell> live;
  ParserSwitches switches;
  const Clock* clock = &SystemClock::instance();
  // Which fix was last offered to the positions table; each fix is offered once.
  std::shared_ptr<std::atomic<uint64_t>> last_inserted_fix_seq = std::make_shared<std::atomic<uint64_t>>(0);
};

// The thread body; returns when every sender is gone and the channel is empty.
void run_state_worker(StateWorkerContext ctx);

// Starts the worker on the thread "velgan-atlas-state"; false when the thread cannot start.
bool start_state_worker(StateWorkerContext ctx);

// Applies one log event to the live state (lock held by the caller).
void apply_log_event(LiveState& live, const LogEvent& event);

// Applies one message; true when the published view changed (or for Refresh). Lock held.
bool apply_state_msg(LiveState& live, const StateMsg& msg, const ParserSwitches& switches, uint64_t now_ms);

// The user's map choice: only in Menu and only for a catalogue id. True when the view changed.
bool select_catalog_map(LiveState& live, const std::string& id);

// Publishes one snapshot in the fixed order.
void publish_state(StateWorkerContext& ctx, const StateSnapshot& snapshot);

// The name of a map in the locale documents of `lang`, else English, else the id.
std::string map_display_name(const std::string& lang, const std::string& map_id);

}  // namespace va
