#pragma once
// The names of the game's screenshots carry the date, the time to the minute, the player's
// position and the camera rotation, for example
// "2024-05-12[14-37]_123.45, 6.7, -89.1_0.1, 0.2, 0.3, 0.9.png". This turns such a name into a
// position fix.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace va {

// A local date and time without a zone; seconds are always zero.
struct LocalMinute {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  bool operator==(const LocalMinute&) const = default;
};

struct ScreenshotFix {
  std::string file_name;
  std::optional<uint32_t> copy;  // " (2)" before ".png"
  double x = 0, y = 0, z = 0;    // game coordinates; y is the height
  double qx = 0, qy = 0, qz = 0, qw = 1;
  LocalMinute taken_at;
};

// Not a game screenshot (nothing), a fix, or the error text of a malformed game screenshot name.
struct NotScreenshot {};
using ScreenshotParse = std::variant<NotScreenshot, ScreenshotFix, std::string>;

ScreenshotParse parse_screenshot_name(std::string_view name);

namespace screenshot_text {
inline constexpr std::string_view kPattern = "dosya adı beklenen kalıba uymuyor";
inline constexpr std::string_view kDate = "geçersiz tarih/saat: ";
inline constexpr std::string_view kNumber = "sayı çözümlenemedi";
inline constexpr std::string_view kCopy = "geçersiz sıra eki";
}  // namespace screenshot_text

}  // namespace va
