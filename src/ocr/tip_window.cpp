/*
 * Turns a tip into window geometry and a page address. price_tip_rows counts the need lines, and
 * price_tip_placement turns that count into a scaled window up and to the left of the cursor, kept
 * on the monitor. price_tip_page puts the tip's form-encoded JSON after the page's "#".
 */
#include "ocr/tip_window.hpp"

#include <algorithm>

namespace va {

uint32_t price_tip_rows(const PriceTip& tip) {
  uint64_t rows = 0;
  for (const auto& item : tip.items) {
    rows += item.needs.size();
    if (!item.needs.empty()) rows += 1;
    if (item.more_needs > 0) rows += 1;
  }
  // The count is summed in 64 bits and capped at UINT32_MAX, so a huge need list cannot wrap it.
  return static_cast<uint32_t>(std::min<uint64_t>(rows, UINT32_MAX));
}

TipPlacement price_tip_placement(uint32_t rows, int32_t cursor_x, int32_t cursor_y, double scale,
                                 const ScreenRect& monitor) {
  const double s = sanitized_scale(scale);
  TipPlacement p;
  p.width = round_to_u32(300 * s);
  p.height = round_to_u32((150.0 + 18.0 * rows) * s);
  // For example, a cursor at (1000, 800) at scale 1 with 2 rows gives 300 × 186, so the corner
  // lands at (688, 602).
  const int64_t x = int64_t{cursor_x} - p.width - 12;
  const int64_t y = int64_t{cursor_y} - p.height - 12;
  const int64_t mx = monitor.x, my = monitor.y;
  // When the window is larger than the monitor, the upper bound would fall below mx. The max keeps
  // the bounds ordered and pins the window to the left edge.
  p.x = std::clamp(x, mx, std::max(mx + monitor.width - int64_t{p.width}, mx));
  p.y = std::clamp(y, my, std::max(my + monitor.height - int64_t{p.height}, my));
  return p;
}

std::string form_urlencode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string price_tip_page(const PriceTip& tip) { return "pricetip.html#" + form_urlencode(price_tip_json_text(tip)); }

}  // namespace va
