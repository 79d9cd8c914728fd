#pragma once
// Screen captures made by code: 4-byte pixels (blue, green, red, unused), rows top to bottom, with
// tooltips drawn the way the game draws them: a one-pixel medium-grey frame around a near-black
// box with light strokes for text.
#include <cstdint>
#include <vector>

namespace va::test {

struct Bgr {
  uint8_t b, g, r;
};
inline constexpr Bgr kFrame{90, 90, 90};
inline constexpr Bgr kFill{4, 4, 4};
inline constexpr Bgr kInk{225, 225, 225};
// A desktop colour that is neither frame grey nor dark.
inline constexpr Bgr kDesk{160, 110, 40};

struct Canvas {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> px;

  Canvas(uint32_t w, uint32_t h, Bgr c = kDesk) : width(w), height(h), px(size_t{w} * h * 4, 0) {
    fill(0, 0, w, h, c);
  }
  void set(uint32_t x, uint32_t y, Bgr c) {
    uint8_t* p = &px[(size_t{y} * width + x) * 4];
    p[0] = c.b;
    p[1] = c.g;
    p[2] = c.r;
    p[3] = 0;
  }
  void fill(uint32_t x, uint32_t y, uint32_t w, uint32_t h, Bgr c) {
    for (uint32_t j = y; j < y + h && j < height; ++j)
      for (uint32_t i = x; i < x + w && i < width; ++i) set(i, j, c);
  }
  // A frame whose top-left frame pixel is (x, y) and whose outer size is w × h, filled dark; the
  // box inside it is (x + 1, y + 1, w − 2, h − 2).
  void tooltip(uint32_t x, uint32_t y, uint32_t w, uint32_t h, bool with_text = true) {
    fill(x, y, w, h, kFrame);
    fill(x + 1, y + 1, w - 2, h - 2, kFill);
    if (!with_text) return;
    // Two lines of "letters": short bright strokes, two pixels thick, away from the frame.
    for (uint32_t line = 0; line < 2; ++line) {
      uint32_t top = y + 6 + line * (h / 3);
      if (top + 6 >= y + h - 2) break;
      for (uint32_t i = x + 8; i + 3 < x + w - 8; i += 7) {
        fill(i, top, 3, 6, kInk);
        fill(i, top + 2, 5, 2, kInk);
      }
    }
  }
};

}  // namespace va::test
