#pragma once
// The overlay controller: one thread, "velgan-atlas-overlay", that owns the minimap window. It
// shows and hides it as the game phase, the minimap settings, the minimap_show command and the
// hotkeys say, applies the lock and streamer mode, stores where the minimap was placed, tests
// whether the game runs in exclusive fullscreen, and publishes the overlay state.
//
// The controller is a state machine fed with steady-clock instants: on_message for each message
// of its channel, run_due for the work that has come due, deadline for when that is. The thread
// body is a thin receive loop around it, so tests drive it with made-up instants.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "lib/app.hpp"
#include "lib/channel.hpp"
#include "overlay/overlay.hpp"
#include "settings/settings.hpp"
#include "state/snapshot.hpp"

namespace va {

using OverlayInstant = std::chrono::steady_clock::time_point;

// Whether the game runs in exclusive fullscreen: the window that has the focus covers its screen
// as a fullscreen window. False when that cannot be told. Called on the controller thread only.
class FullscreenProbe {
 public:
  virtual ~FullscreenProbe() = default;
  virtual bool game_in_exclusive_fullscreen() = 0;
};

inline constexpr auto kPhaseDebounce = std::chrono::milliseconds(600);
inline constexpr auto kGeometryDelay = std::chrono::milliseconds(500);
inline constexpr auto kFullscreenPollInterval = std::chrono::seconds(5);
// The label of the minimap window.
inline constexpr const char* kMinimapLabel = "minimap";

struct OverlayController {
  OverlayController(AppHandle& app, Settings settings, Sender<OverlayMessage> sender,
                    std::shared_ptr<PublishedOverlayState> last_state, std::shared_ptr<std::atomic<bool>> streamer_on,
                    std::shared_ptr<FullscreenProbe> fullscreen);

  // Before the first message: streamer mode, the hotkeys, the first overlay_changed.
  void start();
  void on_message(OverlayMessage message, OverlayInstant now);
  // The visibility rule, the geometry store and the fullscreen test when due; then publishes the
  // state when it changed.
  void run_due(OverlayInstant now);
  // When run_due has work next; none when nothing is pending (the loop then waits without limit).
  std::optional<OverlayInstant> deadline(OverlayInstant now) const;

  AppHandle& app;
  Settings settings;
  Sender<OverlayMessage> sender;
  std::shared_ptr<PublishedOverlayState> last_state;
  std::shared_ptr<std::atomic<bool>> streamer_on;
  std::shared_ptr<FullscreenProbe> fullscreen;

  bool minimap = false;  // a minimap window is held (its label is kMinimapLabel)
  uint64_t minimap_id = 0;
  uint64_t next_window_id = 0;
  RaidPhase phase = RaidPhase::Menu;
  RaidPhase applied_phase = RaidPhase::Menu;
  std::optional<OverlayInstant> phase_due;
  std::optional<OverlayInstant> geometry_due;
  std::optional<OverlayInstant> last_fullscreen_poll;
  bool visible = false;
  bool fullscreen_hint = false;
  std::optional<bool> applied_lock;
  bool applied_streamer = false;
  std::optional<OverlayState> last_emitted;
};

// Publishes the current state to the handle and the pages when it differs from the last one.
void emit_overlay_changed(OverlayController& c);

// What the controller thread is started with.
struct OverlayControllerStart {
  AppHandle* app = nullptr;
  Settings settings;
  Receiver<OverlayMessage> inbox;
  Sender<OverlayMessage> sender;
  std::shared_ptr<PublishedOverlayState> last_state;
  std::shared_ptr<std::atomic<bool>> streamer_on;
  std::shared_ptr<FullscreenProbe> fullscreen;
};

// The thread body; returns only when every sender of the channel is gone.
void run_overlay_controller(OverlayControllerStart start);

// Start-up: the channel, the registered OverlayHandle and the road of the live-state worker's
// phase and of the settings update path into the channel. Returns the receiver for the
// controller, or none when a handle was already registered.
std::optional<Receiver<OverlayMessage>> register_overlay(AppHandle& app);

// Start-up, last step: the controller thread on the registered handle's channel. Logs ERROR
// "overlay iş parçacığı başlatılamadı" when the thread cannot start.
void start_overlay_controller(AppHandle& app, Receiver<OverlayMessage> inbox, Settings settings);

}  // namespace va
