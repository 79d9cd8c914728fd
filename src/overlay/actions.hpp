#pragma once
// What the global hotkey actions do on the native side, and the commands with which the pages
// drive the overlay: overlay_state, minimap_show and minimap_set_locked.
#include <chrono>

#include <asio/io_context.hpp>

#include "lib/app.hpp"
#include "lib/commands.hpp"
#include "overlay/controller.hpp"
#include "settings/accelerator.hpp"

namespace va {

// Runs on the controller's thread. Settings an action changes go through the settings update
// path, exactly as if the user had saved them; the controller applies them on its next turn.
void handle_hotkey_action(OverlayController& c, HotkeyAction action, OverlayInstant now);

// How long minimap_show waits for the controller before it answers the last published state.
inline constexpr auto kMinimapShowWait = std::chrono::seconds(5);

// minimap_show's body: asks the controller to show or hide the minimap and answers the state it
// replies with; the last published state when it does not answer within `wait`, at once when it
// is not running, and without asking when an update is required and `on` is true. No thread is
// held while waiting: the reply, or the timer on `io`, answers.
void request_minimap_show(AppHandle& app, const OverlayHandle& handle, bool on, Resolver resolver, asio::io_context& io,
                          std::chrono::milliseconds wait);

void register_overlay_commands(CommandTable& table);

}  // namespace va
