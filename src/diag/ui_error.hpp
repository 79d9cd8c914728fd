#pragma once
// The pages' own errors in the program log, and the crash marker that a panic leaves beside it.
//
// An error a page caught becomes one redacted WARN line "arayüz hatası: …". A process-wide limit
// of 20 lines per 60-second window keeps a page caught in an error loop from flooding the log; the
// messages over the limit are dropped without a trace.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/clock.hpp"
#include "lib/result.hpp"

namespace va {

inline constexpr uint32_t kUiErrorLinesPerWindow = 20;
inline constexpr uint64_t kUiErrorWindowMs = 60000;
inline constexpr const char* kUiErrorPrefix = "arayüz hatası: ";

class UiErrorLimiter {
 public:
  explicit UiErrorLimiter(const Clock& clock) : clock_(clock) {}
  // Whether one more line may be written now. A window starts with the first call after the last
  // one ran out, or at once when the clock went back before the window's start.
  bool admit();

 private:
  const Clock& clock_;
  std::mutex mu_;
  uint64_t window_start_ms_ = 0;
  uint32_t count_ = 0;
};

// The process's one limiter, on the system clock.
UiErrorLimiter& shared_ui_error_limiter();

// The logged text: the first 2,000 characters, control characters as blanks, white space runs as
// one blank, redacted, the prefix, and at most 500 characters (499 and "…" when longer).
std::string ui_error_log_text(std::string_view message);

// Writes the message's line when the limiter lets it through.
void log_ui_error(UiErrorLimiter& limiter, std::string_view message);

// Whether the last run left crash.flag in the log folder; false before the folder is known, for a
// folder of that name and for any error while looking.
bool pending_crash();

// Removes crash.flag; a missing marker or an unknown log folder is fine. Any other failure is
// logged as a warning and answered "io_error".
Result<void> clear_crash();

}  // namespace va
