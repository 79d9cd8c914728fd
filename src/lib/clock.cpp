/*
 * Reads the system clock in whole milliseconds and keeps one shared SystemClock for callers.
 */
#include "lib/clock.hpp"

#include <chrono>

namespace va {

int64_t system_now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<int64_t>(ms);
}

const SystemClock& SystemClock::instance() {
  // Built on first call, then shared.
  static const SystemClock clock;
  return clock;
}

}  // namespace va
