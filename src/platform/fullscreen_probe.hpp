#pragma once
// The game's exclusive fullscreen, as X11 window managers tell it: the window named by the root
// window's _NET_ACTIVE_WINDOW carries _NET_WM_STATE_FULLSCREEN. The probe keeps a display
// connection of its own, opened on first use, and is called from one thread only.
#include <memory>

#include "overlay/controller.hpp"

namespace va::platform {

// Answers false without a display, without an active window, and on any X error.
std::shared_ptr<FullscreenProbe> make_x11_fullscreen_probe();

}  // namespace va::platform
