#pragma once
// The desktop trash of this operating system: the freedesktop Trash through GIO.
#include <memory>

#include "state/trash.hpp"

namespace va {

std::shared_ptr<Trash> make_gio_trash();

}  // namespace va
