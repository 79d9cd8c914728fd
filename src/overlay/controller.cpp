/*
 * Runs the overlay controller. The constructor fills in missing shared objects, on_message records
 * what each message asks, run_due acts on what has come due, and deadline tells the loop how long
 * it may sleep. Phase changes and minimap moves are debounced through phase_due and geometry_due.
 * The fullscreen test repeats every kFullscreenPollInterval while in raid. Each loop turn ends in
 * emit_overlay_changed, which publishes only when the state differs. register_overlay must run
 * before start_overlay_controller, which reads the handle it registers.
 */
#include "overlay/controller.hpp"

#include <algorithm>
#include <type_traits>

#include "lib/log.hpp"
#include "lib/thread.hpp"
#include "overlay/actions.hpp"
#include "overlay/minimap.hpp"
#include "overlay/streamer.hpp"
#include "settings/update.hpp"
#include "state/worker.hpp"

namespace va {

OverlayController::OverlayController(AppHandle& app_, Settings settings_, Sender<OverlayMessage> sender_,
                                     std::shared_ptr<PublishedOverlayState> last_state_,
                                     std::shared_ptr<std::atomic<bool>> streamer_on_,
                                     std::shared_ptr<FullscreenProbe> fullscreen_)
    : app(app_),
      settings(std::move(settings_)),
      sender(std::move(sender_)),
      last_state(last_state_ ? std::move(last_state_) : std::make_shared<PublishedOverlayState>()),
      streamer_on(streamer_on_ ? std::move(streamer_on_) : std::make_shared<std::atomic<bool>>(false)),
      fullscreen(std::move(fullscreen_)) {}

void OverlayController::start() {
  apply_streamer_mode(*this);
  // A null hook result means no hotkey registration is hooked in, and nothing runs.
  if (auto hotkeys = settings_hooks(app)->register_hotkeys()) hotkeys();
  emit_overlay_changed(*this);
}

void OverlayController::on_message(OverlayMessage message, OverlayInstant now) {
  std::visit(
      [&](auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, overlay_msg::GamePhase>) {
          if (m.phase > 2) return;  // no such phase; the visibility rule has nothing to do for it
          auto p = static_cast<RaidPhase>(m.phase);
          if (p == phase) return;
          // Each real change restarts the 600 ms debounce. Starting from Menu, InRaid at 0 ms sets
          // the due time to 600. Menu again at 300 ms moves it to 900. At 900, run_due finds the
          // phase equal to applied_phase and leaves the minimap alone.
          phase = p;
          phase_due = now + kPhaseDebounce;
        } else if constexpr (std::is_same_v<M, overlay_msg::Settings>) {
          bool was_enabled = settings.minimap.enabled;
          settings = std::move(m.settings);
          // Disabling the minimap hides it at once. Enabling it does not show it until a phase
          // change, a hotkey or a command does.
          if (was_enabled && !settings.minimap.enabled) set_minimap_visible(*this, false);
          apply_streamer_mode(*this);
          apply_minimap_lock(*this);
        } else if constexpr (std::is_same_v<M, overlay_msg::Hotkey>) {
          handle_hotkey_action(*this, m.action, now);
        } else if constexpr (std::is_same_v<M, overlay_msg::Show>) {
          set_minimap_visible(*this, m.on);
          // The reply sees the visibility just set, before run_due publishes it.
          if (m.reply) m.reply(OverlayState{visible, settings.minimap.locked, settings.streamer_mode, fullscreen_hint});
        } else if constexpr (std::is_same_v<M, overlay_msg::MinimapMoved>) {
          // Each move pushes the save 500 ms later, so a drag is stored once after it stops. Ids
          // from an earlier window are ignored.
          if (minimap && m.window_id == minimap_id) geometry_due = now + kGeometryDelay;
        } else if constexpr (std::is_same_v<M, overlay_msg::MinimapClosed>) {
          if (minimap && m.window_id == minimap_id) {
            minimap = false;
            visible = false;
            // Clearing applied_lock makes the lock apply again to the next window.
            applied_lock.reset();
            geometry_due.reset();
          }
        }
      },
      message);
}

void OverlayController::run_due(OverlayInstant now) {
  if (phase_due && *phase_due <= now) {
    phase_due.reset();
    RaidPhase previous = applied_phase;
    applied_phase = phase;
    if (phase != previous && settings.minimap.enabled) {
      // Only a real change of the applied phase acts, and only while the minimap is enabled; each
      // direction needs its own setting.
      if (phase == RaidPhase::InRaid && settings.minimap.auto_show_in_raid) set_minimap_visible(*this, true);
      else if (phase == RaidPhase::Menu && settings.minimap.hide_in_menu) set_minimap_visible(*this, false);
    }
  }
  if (geometry_due && *geometry_due <= now) {
    geometry_due.reset();
    save_minimap_geometry(*this);
  }
  // The first test in raid runs at once, then every 5 s. Outside a raid the last hint is kept as
  // it is.
  if (phase == RaidPhase::InRaid && (!last_fullscreen_poll || now - *last_fullscreen_poll >= kFullscreenPollInterval)) {
    last_fullscreen_poll = now;
    fullscreen_hint = fullscreen && fullscreen->game_in_exclusive_fullscreen();
  }
  emit_overlay_changed(*this);
}

std::optional<OverlayInstant> OverlayController::deadline(OverlayInstant now) const {
  std::optional<OverlayInstant> d;
  auto earliest = [&](OverlayInstant t) { d = d ? std::min(*d, t) : t; };
  if (phase_due) earliest(*phase_due);
  if (geometry_due) earliest(*geometry_due);
  // In raid with no test yet, the deadline is now, so the loop does not sleep before the first
  // test.
  if (phase == RaidPhase::InRaid) earliest(last_fullscreen_poll ? *last_fullscreen_poll + kFullscreenPollInterval : now);
  return d;
}

void emit_overlay_changed(OverlayController& c) {
  OverlayState state{c.visible, c.settings.minimap.locked, c.settings.streamer_mode, c.fullscreen_hint};
  if (c.last_emitted && *c.last_emitted == state) return;
  c.last_state->set(state);
  c.last_emitted = state;
  if (!c.app.emit("overlay_changed", overlay_state_json(state))) log_warn("olay arayüze gönderilemedi: overlay_changed");
}

void run_overlay_controller(OverlayControllerStart start) {
  using Clock = std::chrono::steady_clock;
  OverlayController c(*start.app, std::move(start.settings), std::move(start.sender), std::move(start.last_state),
                      std::move(start.streamer_on), std::move(start.fullscreen));
  c.start();
  for (;;) {
    auto now = Clock::now();
    std::optional<OverlayMessage> message;
    if (auto due = c.deadline(now)) {
      // A past deadline waits zero. Rounding up to whole milliseconds keeps the loop from waking
      // just before the instant and spinning without work.
      auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(Clock::duration::zero(), *due - now));
      RecvStatus status = RecvStatus::Ok;
      message = start.inbox.recv_for(wait, &status);
      if (status == RecvStatus::Disconnected) break;
    } else {
      message = start.inbox.recv();
      // With no deadline the loop blocks; an empty result means the channel has closed.
      if (!message) break;
    }
    if (message) c.on_message(std::move(*message), Clock::now());
    // run_due runs after every wake, whether from a message or a timeout, with a fresh instant.
    c.run_due(Clock::now());
  }
  // Every sender is gone: the window is let go and the thread ends.
  c.minimap = false;
}

namespace {

// The live-state worker's phase, sent on the overlay channel with every snapshot.
class OverlayPhaseSender final : public OverlayPhaseSink {
 public:
  explicit OverlayPhaseSender(Sender<OverlayMessage> sender) : sender_(std::move(sender)) {}
  // The phase travels unchecked; on_message drops values above 2.
  void game_phase(uint8_t phase) override { sender_.send(overlay_msg::GamePhase{phase}); }

 private:
  Sender<OverlayMessage> sender_;
};

}  // namespace

std::optional<Receiver<OverlayMessage>> register_overlay(AppHandle& app) {
  auto [sender, receiver] = make_channel<OverlayMessage>();
  auto handle = std::make_shared<OverlayHandle>();
  handle->sender = sender;
  // A second registration fails here and returns none before any sink or hook is added.
  if (!app.registry().manage(handle)) return std::nullopt;
  app.registry().manage<OverlayPhaseSink>(std::make_shared<OverlayPhaseSender>(sender));
  // The hook keeps its own copy of the sender.
  settings_hooks(app)->set_overlay([sender = sender](const Settings& s) { sender.send(overlay_msg::Settings{clone_settings(s)}); });
  return std::move(receiver);
}

void start_overlay_controller(AppHandle& app, Receiver<OverlayMessage> inbox, Settings settings) {
  auto handle = app.registry().try_get<OverlayHandle>();
  // Without a registered handle no thread starts, and nothing is logged.
  if (!handle) return;
  OverlayControllerStart start;
  start.app = &app;
  start.settings = std::move(settings);
  start.sender = handle->sender;
  start.last_state = handle->last_state;
  start.streamer_on = handle->streamer_on;
  start.fullscreen = app.registry().try_get<FullscreenProbe>();
  // The receiver moves into the thread; a lambda that is copied must not own it, so it travels in
  // a shared holder.
  auto holder = std::make_shared<OverlayControllerStart>(std::move(start));
  holder->inbox = std::move(inbox);
  bool started = spawn_named("velgan-atlas-overlay", "va-overlay",
                             [holder] { run_overlay_controller(std::move(*holder)); });
  if (!started) log_error("overlay iş parçacığı başlatılamadı");
}

}  // namespace va
