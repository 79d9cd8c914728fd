#pragma once
// What the price tooltip reads of the screen: whether the game owns the foreground window, where
// the cursor is and which keys are down, and the pixels of a screen area. The platform layer
// implements both on its own display connection.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

namespace va {

// The game's executable name, as the foreground window's process reports its image.
inline constexpr std::string_view kGameExecutableName = "VelganDerozivo.exe";

// The cursor and key state, present only while the game owns the foreground window.
struct CursorProbe {
  int32_t x = 0;  // physical screen pixels
  int32_t y = 0;
  bool shift = false;
  bool left_button = false;
  bool operator==(const CursorProbe&) const = default;
};

class GameCursor {
 public:
  virtual ~GameCursor() = default;
  // None while another program (or none) owns the foreground window, or when any query fails.
  virtual std::optional<CursorProbe> probe_game_cursor() = 0;
};

// Whether a process image path names the game: its last component after the last "\" or "/"
// equals the game's executable name, ASCII case ignored.
bool is_game_executable(std::string_view image_path);

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  // cw × ch pixels of 4 bytes (blue, green, red, unused) from screen position (x0, y0), rows top
  // to bottom and directly one after the other; "capture_failed" when the screen cannot be read.
  virtual Result<std::vector<uint8_t>> grab(int32_t x0, int32_t y0, uint32_t cw, uint32_t ch) = 0;
};

// The capture of one rectangle: "invalid_rect" when a side is outside 1 .. 4,096 pixels (nothing
// is read), "capture_failed" without a capture service or when the screen cannot be read.
Result<std::vector<uint8_t>> capture_region(ScreenCapture* capture, int32_t x0, int32_t y0, uint32_t cw, uint32_t ch);

}  // namespace va
