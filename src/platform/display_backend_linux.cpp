#include "platform/display_backend.hpp"

#include <atomic>
#include <cstdlib>

namespace va::platform {

namespace {

std::atomic<bool> own_backend{false};

}  // namespace

bool choose_x11_backend() {
  if (std::getenv("GDK_BACKEND")) return false;
  if (setenv("GDK_BACKEND", "x11", 1) != 0) return false;
  own_backend = true;
  return true;
}

bool gdk_backend_is_own() { return own_backend; }

void forget_own_gdk_backend() {
  if (!own_backend.exchange(false)) return;
  unsetenv("GDK_BACKEND");
}

}  // namespace va::platform
