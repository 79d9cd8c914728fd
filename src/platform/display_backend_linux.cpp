/*
 * Sets GDK_BACKEND to x11 through the program's own-environment helper.
 */
#include "platform/display_backend.hpp"

#include "lib/own_environment.hpp"

namespace va::platform {

bool choose_x11_backend() { return set_own_environment_variable("GDK_BACKEND", "x11"); }

}  // namespace va::platform
