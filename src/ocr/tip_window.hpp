#pragma once
// Size, place and address of the price-tooltip window. The window floats 12 pixels to the upper
// left of the cursor, 300 logical pixels wide and 150 high plus 18 for each line of needs, and is
// moved inside the monitor when there is no room.
#include <cstdint>
#include <string>
#include <string_view>

#include "ocr/tip.hpp"
#include "ocr/tooltip_image.hpp"

namespace va {

inline constexpr std::string_view kPriceTipLabel = "pricetip";

// Need lines of the tip: each item's needs, one heading line when it has any, and one line for
// "more" when some were left out.
uint32_t price_tip_rows(const PriceTip& tip);

struct TipPlacement {
  int64_t x = 0;  // physical pixels, the window's top-left corner
  int64_t y = 0;
  uint32_t width = 0;  // physical pixels
  uint32_t height = 0;
  bool operator==(const TipPlacement&) const = default;
};

// The window for `rows` need lines at a cursor on a monitor. A scale that is not finite or not
// above 0 counts as 1.
TipPlacement price_tip_placement(uint32_t rows, int32_t cursor_x, int32_t cursor_y, double scale,
                                 const ScreenRect& monitor);

// application/x-www-form-urlencoded bytes: letters, digits and "*-._" stay, a blank becomes "+",
// every other byte "%" and two upper-case hexadecimal digits.
std::string form_urlencode(std::string_view text);

// "pricetip.html#" and the form-encoded JSON of the tip: the first tip travels in the page address.
std::string price_tip_page(const PriceTip& tip);

}  // namespace va
