#pragma once
// The display system GDK uses in this process and in the processes it starts for itself (the web
// engine's page and network processes), kept apart from the programs it opens for the user.

namespace va::platform {

// Puts GDK_BACKEND=x11 into this process's environment unless the user set GDK_BACKEND, whose
// value then stands. The web engine's processes inherit the environment, so they run on X11 as
// the windows do instead of starting on Wayland beside them. The value is one of the program's
// own (lib/own_environment.hpp): not passed on to the programs it opens, taken out before a
// restart. Call it before GTK and the web engine start; true when it set the variable.
bool choose_x11_backend();

}  // namespace va::platform
