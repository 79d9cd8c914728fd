#pragma once
// Streamer mode: every window of the program kept out of screen captures while it is on. The
// controller applies the flag to the windows that exist; the program's own shell extension
// vl-streamer-guard applies it to each window built later.
#include <string>

#include "lib/app.hpp"
#include "overlay/controller.hpp"

namespace va {

// Applies streamer_mode of the controller's settings copy to every window when it changed since
// the last call; always stores it in the shared flag.
void apply_streamer_mode(OverlayController& c);

// The window-ready hook of vl-streamer-guard: protects the new window while the flag is on.
void streamer_guard_on_window_ready(AppHandle& app, const std::string& label);

}  // namespace va
