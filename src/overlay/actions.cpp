/*
 * Turns global hotkey actions and page commands into overlay changes. Hotkeys that change a
 * setting go through change_setting, which edits a copy of the stored settings through
 * update_settings. The controller then receives the new settings like any other save. minimap_show
 * sends a Show message with a reply callback and races that reply against a timer on a strand, so
 * the page always gets one answer path. overlay_state and minimap_set_locked answer from the
 * controller's last published state without waiting on its thread.
 */
#include "overlay/actions.hpp"

#include <functional>
#include <memory>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "data/update_gate.hpp"
#include "lib/dispatch.hpp"
#include "lib/log.hpp"
#include "lib/runtime.hpp"
#include "lib/shell_api.hpp"
#include "overlay/geometry.hpp"
#include "overlay/minimap.hpp"
#include "settings/store.hpp"
#include "settings/update.hpp"

namespace va {

namespace {

constexpr std::string_view kOverlayHandleName = "OverlayHandle";

// One field of the freshly stored settings changed through the update path. The path logs
// nothing itself, so the database text is logged here, then the overlay's own line.
void change_setting(AppHandle& app, const std::function<void(Settings&)>& edit) {
  // Without the database registered nothing can be stored, so one warning is logged and the action
  // is dropped.
  if (!app.registry().try_get<AppDb>()) {
    log_warn("overlay: ayar kaydedilemedi (not_ready)");
    return;
  }
  auto r = update_settings(app, [&](const Settings& stored) {
    // The edit starts from the stored settings, not the controller's copy, so toggles flip
    // whatever was last saved.
    Settings next = clone_settings(stored);
    edit(next);
    return next;
  });
  if (r) return;
  // A failed store logs two warnings: first the database reason, then the overlay's own line.
  log_warn("ayar kaydedilemedi: " + db_failure_text(r.error()));
  log_warn("overlay: ayar kaydedilemedi (db_error)");
}

}  // namespace

void handle_hotkey_action(OverlayController& c, HotkeyAction action, OverlayInstant now) {
  switch (action) {
    case HotkeyAction::ToggleMinimap:
      // Visibility is not a setting; it changes on the controller directly and is never saved.
      set_minimap_visible(c, !c.visible);
      break;
    case HotkeyAction::ToggleClickThrough:
      change_setting(c.app, [](Settings& s) { s.minimap.locked = !s.minimap.locked; });
      break;
    case HotkeyAction::MinimapZoomIn:
      // Zoom moves one rung on the fixed ladder; for example, 1 zooms in to 1.25.
      change_setting(c.app, [](Settings& s) { s.minimap.zoom = zoom_in_step(s.minimap.zoom); });
      break;
    case HotkeyAction::MinimapZoomOut:
      change_setting(c.app, [](Settings& s) { s.minimap.zoom = zoom_out_step(s.minimap.zoom); });
      break;
    case HotkeyAction::CycleOpacity:
      change_setting(c.app, [](Settings& s) { s.minimap.opacity = next_opacity(s.minimap.opacity); });
      break;
    case HotkeyAction::PriceLookup:
      // Without a settings record the worker looks the item under the cursor up at once.
      if (auto channel = c.app.registry().try_get<PriceTipChannel>()) channel->send(std::nullopt);
      break;
    case HotkeyAction::ToggleHoverPrice:
      change_setting(c.app, [](Settings& s) { s.price.hover = !s.price.hover; });
      break;
    case HotkeyAction::ToggleStreamerMode:
      change_setting(c.app, [](Settings& s) { s.streamer_mode = !s.streamer_mode; });
      break;
    case HotkeyAction::FocusMain:
      focus_main_window(c.app);
      break;
    case HotkeyAction::MinimapGrow:
      resize_minimap(c, true, now);
      break;
    case HotkeyAction::MinimapShrink:
      resize_minimap(c, false, now);
      break;
    case HotkeyAction::NextFloor:
    case HotkeyAction::MeasureDistance:
      // The pages handle these two themselves.
      break;
  }
}

void request_minimap_show(AppHandle& app, const OverlayHandle& handle, bool on, Resolver resolver, asio::io_context& io,
                          std::chrono::milliseconds wait) {
  auto last = handle.last_state;
  // The update gate blocks only showing; hiding is still sent to the controller.
  if (on && update_required(app)) return resolver.ok(overlay_state_json(last->get()));

  // The timer lives on a strand, so its wait and its cancellation never run at the same time.
  auto strand = asio::make_strand(io);
  auto timer = std::make_shared<asio::steady_timer>(strand, wait);
  // The wait is started in a post on the strand before any cancel can be posted. A later cancel
  // therefore always runs after the wait has begun, and it aborts that wait.
  asio::post(strand, [timer, resolver, last] {
    timer->async_wait([resolver, last, timer](const asio::error_code& ec) {
      // A cancelled wait answers nothing, because the reply or the failed send has already
      // answered.
      if (ec == asio::error::operation_aborted) return;
      resolver.ok(overlay_state_json(last->get()));
    });
  });
  overlay_msg::Show show;
  show.on = on;
  // The reply runs on the controller thread. It answers with the state the controller reports,
  // then stops the timer through the strand.
  show.reply = [resolver, timer, strand](const OverlayState& s) {
    resolver.ok(overlay_state_json(s));
    asio::post(strand, [timer] { timer->cancel(); });
  };
  // A failed send means the controller is not running, so the last published state is the answer
  // and the timer is stopped.
  if (!handle.send(std::move(show))) {
    resolver.ok(overlay_state_json(last->get()));
    asio::post(strand, [timer] { timer->cancel(); });
  }
}

namespace {

void overlay_state(AppHandle& app, nlohmann::json, Resolver resolver) {
  auto handle = shared_object<OverlayHandle>(app, "overlay_state", kOverlayHandleName);
  if (!handle) return resolver.err(handle.error());
  resolver.ok(overlay_state_json((*handle)->last_state->get()));
}

void minimap_show(AppHandle& app, nlohmann::json args, Resolver resolver) {
  auto on = required_arg<bool>("minimap_show", args, "on");
  if (!on) return resolver.err(on.error());
  auto handle = shared_object<OverlayHandle>(app, "minimap_show", kOverlayHandleName);
  if (!handle) return resolver.err(handle.error());
  request_minimap_show(app, **handle, *on, std::move(resolver), Runtime::shared().io_context(), kMinimapShowWait);
}

void minimap_set_locked(AppHandle& app, nlohmann::json args, Resolver resolver) {
  auto on = required_arg<bool>("minimap_set_locked", args, "on");
  if (!on) return resolver.err(on.error());
  auto handle = shared_object<OverlayHandle>(app, "minimap_set_locked", kOverlayHandleName);
  if (!handle) return resolver.err(handle.error());
  // Checked before the update, so a missing database answers "not_ready" instead of reaching
  // update_settings.
  if (!app.registry().try_get<AppDb>()) return resolver.err("not_ready");
  bool value = *on;
  auto r = update_settings(app, [value](const Settings& stored) {
    Settings next = clone_settings(stored);
    next.minimap.locked = value;
    return next;
  });
  if (!r) {
    log_warn("ayar kaydedilemedi: " + db_failure_text(r.error()));
    // The page gets only "db_error"; the database reason goes to the log.
    return resolver.err("db_error");
  }
  // The controller applies the new settings on its next turn; the reply already says where the
  // lock is going.
  OverlayState state = (*handle)->last_state->get();
  // The published state may still show the old lock, so the reply overrides it with the requested
  // value.
  state.locked = value;
  resolver.ok(overlay_state_json(state));
}

}  // namespace

void register_overlay_commands(CommandTable& table) {
  table.add_async("overlay_state", overlay_state);
  table.add_async("minimap_show", minimap_show);
  table.add_async("minimap_set_locked", minimap_set_locked);
}

}  // namespace va
