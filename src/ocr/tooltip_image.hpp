#pragma once
// Finding the game's item tooltip in a screen capture and turning it into a clean image for text
// recognition. The tooltip is a near-black box with a medium-grey frame and light text; captures
// are rows of 4-byte pixels (blue, green, red, a fourth byte that is not read), top to bottom.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace va {

// A display's rectangle on the virtual desktop, in physical pixels.
struct ScreenRect {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The area captured around the cursor, in physical screen pixels.
struct CaptureRect {
  int32_t x0 = 0;
  int32_t y0 = 0;
  uint32_t cw = 0;
  uint32_t ch = 0;
  bool operator==(const CaptureRect&) const = default;
};

// The scale used for every size on a monitor: its factor when finite and above 0, else 1.
double sanitized_scale(double scale_factor);

// Rounds half away from zero and clamps to 0 .. 4,294,967,295 (a non-number gives 0).
uint32_t round_to_u32(double v);

// 760 × 360 logical pixels, centred horizontally on the cursor and ending 60 logical pixels below
// it, moved so that it never leaves the monitor and never larger than the monitor.
CaptureRect tooltip_capture_rect(int32_t x, int32_t y, const ScreenRect& monitor, double scale_factor);

// One horizontal run of frame-coloured pixels; `end` is the column of its last pixel.
struct Run {
  uint32_t row = 0;
  uint32_t start = 0;
  uint32_t end = 0;
};

// The inside of a tooltip frame, in capture pixels.
struct TooltipBox {
  uint32_t left = 0;
  uint32_t top = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const TooltipBox&) const = default;
};

// The framed dark box nearest to the cursor (cursor in capture coordinates: cursor minus the
// capture's origin); at equal distance the box whose top edge was found first. Reads nothing
// outside the capture; none when the pixels are fewer than cw × ch × 4 bytes.
std::optional<TooltipBox> find_tooltip_box(std::span<const uint8_t> pixels, uint32_t cw, uint32_t ch, double scale,
                                           int64_t cursor_x, int64_t cursor_y);

// The image handed to text recognition: the box's grey values, contrast-stretched, doubled in
// size with a 32-pixel black border, as 4-byte pixels (blue, green, red, alpha 255).
struct OcrImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> bgra;
};

// None when the box is not inside the capture or the image does not look like tooltip text
// (at least 55 % dark, between 0.2 % and 30 % bright pixels).
std::optional<OcrImage> prepare_ocr_image(std::span<const uint8_t> pixels, uint32_t cw, uint32_t ch,
                                          const TooltipBox& box);

}  // namespace va
