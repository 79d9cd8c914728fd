#pragma once
// The background refresh: a pass at start, then one every 60 seconds or at once when woken. A pass
// lists the wanted datasets that are due (by kind, last source and whether the player is
// playing), reads the data server's manifest once, refreshes the due datasets in catalogue order
// and tells the pages with one data_changed per changed dataset.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "data/refresh.hpp"
#include "data/service.hpp"
#include "lib/app.hpp"
#include "lib/clock.hpp"
#include "lib/commands.hpp"
#include "lib/runtime.hpp"

namespace va {

// What the schedule reads of the live game state: the phase and whether the game's log folder is
// being watched. Supplied by the start-up code; while it gives nothing the state counts as
// unknown (not playing).
struct LivePhaseView {
  enum class Phase { Menu, Matching, InRaid };
  Phase phase = Phase::Menu;
  bool logs_watching = false;
};
using LivePhaseSource = std::function<std::optional<LivePhaseView>()>;

// What the start-up code registers for the refresh task to read of the other subsystems: the live
// phase and the quest-event router's last game-log event time. While nothing is registered the
// player counts as not active.
struct RefreshInputs {
  LivePhaseSource live;
  std::shared_ptr<std::atomic<int64_t>> last_log_event_ms;
};

// Everything the task holds for its life.
struct RefreshContext {
  std::shared_ptr<DataService> service;
  AppHandle* app = nullptr;  // events go out through it; none in tests that only look at slots
  LivePhaseSource live;
  // Stamped by the quest-event router with the system time of the last game-log event; 0 while
  // none was seen.
  std::shared_ptr<std::atomic<int64_t>> last_log_event_ms;
  // The system clock the activity test reads (the service's clock is used for everything else).
  std::shared_ptr<const Clock> system_clock;
};

// The interval for a dataset kind, by whether it last came from the community service and
// whether the player is active.
uint64_t refresh_interval_ms(DatasetKind kind, bool last_from_upstream, bool active);

// Whether the player counts as active for this pass.
bool player_active(const RefreshContext& ctx);

// Whether the slot is due at `now`.
bool dataset_due(const DatasetSlot& slot, DatasetKind kind, bool active, uint64_t now);

// The pass's manifest step.
asio::awaitable<RelayManifestState> load_relay_manifest(DataService& svc);

// Runs the task's passes; owns the refresh lock and the wake-up signal.
class RefreshRunner {
 public:
  explicit RefreshRunner(RefreshContext ctx);
  // One pass; returns the keys that changed (their events are sent before it returns).
  asio::awaitable<std::vector<std::string>> run_pass();
  // The task body: a pass at once, then a pass after 60 s or a wake-up; never returns.
  asio::awaitable<void> run_loop();
  const std::shared_ptr<WakeSignal>& wake() const { return wake_; }

 private:
  RefreshContext ctx_;
  AsyncMutex refresh_lock_;
  std::shared_ptr<WakeSignal> wake_;
};

// The task the start-up hook spawns on the shared runtime.
asio::awaitable<void> run_refresh_loop(RefreshContext ctx);

// refresh_data: marks the wanted datasets not checked within the last minute forced and wakes the
// task. Always answers null.
void refresh_data(DataService& svc);
void register_refresh_commands(CommandTable& table);

}  // namespace va
