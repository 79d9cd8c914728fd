#pragma once
// The display system GDK uses in this process and in the processes it starts for itself (the web
// engine's page and network processes), kept apart from the programs it opens for the user.

namespace va::platform {

// Puts GDK_BACKEND=x11 into this process's environment unless the user set GDK_BACKEND, whose
// value then stands. The web engine's processes inherit the environment, so they run on X11 as
// the windows do instead of starting on Wayland beside them. Call it before GTK and the web
// engine start; true when it set the variable.
bool choose_x11_backend();

// Whether GDK_BACKEND in this process's environment is the program's own choice rather than the
// user's; such a value is not passed on to the programs the opener starts.
bool gdk_backend_is_own();

// Takes the program's own choice out of the environment again (a value the user set stays), so
// an image that replaces this process sees the user's environment and makes its choice afresh.
void forget_own_gdk_backend();

}  // namespace va::platform
