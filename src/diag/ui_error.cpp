#include "diag/ui_error.hpp"

#include <unistd.h>

#include <cerrno>

#include "diag/text.hpp"
#include "lib/log.hpp"
#include "lib/redact.hpp"

namespace va {

namespace {

constexpr size_t kUiErrorInputChars = 2000;
constexpr size_t kUiErrorLineChars = 500;

// Byte length of the first `chars` characters of a valid UTF-8 text (the whole text when shorter),
// and whether the text went on beyond them.
size_t prefix_bytes(std::string_view text, size_t chars, bool& longer) {
  size_t i = 0, n = 0;
  while (i < text.size() && n < chars) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    i += c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    ++n;
  }
  if (i > text.size()) i = text.size();
  longer = i < text.size();
  return i;
}

}  // namespace

bool UiErrorLimiter::admit() {
  const int64_t now_signed = clock_.now_ms();
  const uint64_t now = now_signed < 0 ? 0 : static_cast<uint64_t>(now_signed);
  std::lock_guard lk(mu_);
  if (now < window_start_ms_ || now - window_start_ms_ >= kUiErrorWindowMs) {
    window_start_ms_ = now;
    count_ = 0;
  }
  if (count_ >= kUiErrorLinesPerWindow) return false;
  ++count_;
  return true;
}

UiErrorLimiter& shared_ui_error_limiter() {
  static UiErrorLimiter limiter(SystemClock::instance());
  return limiter;
}

std::string ui_error_log_text(std::string_view message) {
  // The cut comes first, so the cost of what follows is bounded whatever the page sends; bytes
  // that are not UTF-8 become U+FFFD here.
  std::string text = clean_log_text(message, kUiErrorInputChars, false);
  text = std::string(kUiErrorPrefix) + redact(collapse_white_space(text));
  bool longer = false;
  (void)prefix_bytes(text, kUiErrorLineChars, longer);
  if (longer) {
    bool ignored = false;
    text.resize(prefix_bytes(text, kUiErrorLineChars - 1, ignored));
    text += "\xE2\x80\xA6";
  }
  return text;
}

void log_ui_error(UiErrorLimiter& limiter, std::string_view message) {
  // The limiter's lock is released before any of the text work and before the log lock.
  if (!limiter.admit()) return;
  log_warn(ui_error_log_text(message));
}

bool pending_crash() {
  auto folder = log_folder();
  if (!folder) return false;
  std::error_code ec;
  auto st = std::filesystem::status(*folder / kCrashFlagName, ec);
  if (ec) return false;
  return std::filesystem::exists(st) && !std::filesystem::is_directory(st);
}

Result<void> clear_crash() {
  auto folder = log_folder();
  if (!folder) return {};
  const auto path = *folder / kCrashFlagName;
  // unlink, not a recursive removal: a folder that happens to carry the marker's name stays.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  log_warn("çökme bayrağı silinemedi");
  return fail("io_error");
}

}  // namespace va
