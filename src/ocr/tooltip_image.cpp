#include "ocr/tooltip_image.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace va {

double sanitized_scale(double scale_factor) {
  return std::isfinite(scale_factor) && scale_factor > 0 ? scale_factor : 1.0;
}

uint32_t round_to_u32(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);  // halves away from zero
  if (r <= 0) return 0;
  if (r >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(r);
}

namespace {

int32_t clamp_to_i32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

CaptureRect tooltip_capture_rect(int32_t x, int32_t y, const ScreenRect& monitor, double scale_factor) {
  const double s = sanitized_scale(scale_factor);
  CaptureRect r;
  r.cw = std::min(round_to_u32(760 * s), monitor.width);
  r.ch = std::min(round_to_u32(360 * s), monitor.height);
  const int64_t left = int64_t{x} - r.cw / 2;
  const int64_t top = int64_t{y} + round_to_u32(60 * s) - int64_t{r.ch};
  // The rectangle is never wider or taller than the monitor, so the upper bound is never below the lower.
  r.x0 = clamp_to_i32(std::clamp<int64_t>(left, monitor.x, int64_t{monitor.x} + monitor.width - r.cw));
  r.y0 = clamp_to_i32(std::clamp<int64_t>(top, monitor.y, int64_t{monitor.y} + monitor.height - r.ch));
  return r;
}

namespace {

struct Pixels {
  const uint8_t* data;
  uint32_t width;
  const uint8_t* at(uint32_t col, uint32_t row) const { return data + (size_t{row} * width + col) * 4; }
};

// The frame's medium grey: green 60 .. 115 with red and blue within 14 of it.
bool frame_coloured(const uint8_t* p) {
  const int b = p[0], g = p[1], r = p[2];
  return g >= 60 && g <= 115 && r - g >= -14 && r - g <= 14 && g - b >= -14 && g - b <= 14;
}

bool dark(const uint8_t* p) { return std::max({p[0], p[1], p[2]}) <= 8; }

bool enough_pixels(std::span<const uint8_t> pixels, uint32_t cw, uint32_t ch) {
  return pixels.size() / 4 >= uint64_t{cw} * ch;
}

}  // namespace

std::optional<TooltipBox> find_tooltip_box(std::span<const uint8_t> pixels, uint32_t cw, uint32_t ch, double scale,
                                           int64_t cursor_x, int64_t cursor_y) {
  if (cw == 0 || ch == 0 || !enough_pixels(pixels, cw, ch)) return std::nullopt;
  const Pixels px{pixels.data(), cw};
  const uint32_t min_len = round_to_u32(40 * scale);
  const uint32_t min_gap = round_to_u32(16 * scale);
  const uint32_t max_gap = round_to_u32(260 * scale);

  // Runs in scan order; row_first[r] is the index of row r's first run, so the search for a bottom
  // edge looks only at the rows in reach instead of the whole list.
  std::vector<Run> runs;
  std::vector<size_t> row_first(size_t{ch} + 1, 0);
  for (uint32_t row = 0; row < ch; ++row) {
    row_first[row] = runs.size();
    uint32_t col = 0;
    while (col < cw) {
      if (!frame_coloured(px.at(col, row))) {
        ++col;
        continue;
      }
      const uint32_t start = col;
      while (col + 1 < cw && frame_coloured(px.at(col + 1, row))) ++col;
      if (col - start + 1 >= min_len) runs.push_back(Run{row, start, col});
      ++col;
    }
  }
  row_first[ch] = runs.size();

  std::optional<TooltipBox> best;
  int64_t best_distance = 0;
  for (const Run& top : runs) {
    const uint32_t d = top.row, a = top.start, b = top.end;
    if (uint64_t{d} + 2 >= ch || b < a + 2) continue;
    if (!dark(px.at(a + 2, d + 2)) || !dark(px.at((a + b) / 2, d + 1))) continue;

    // The first run in scan order that closes the box: the rows in reach top to bottom, each row's
    // runs left to right, and only those whose start lies within two columns of this one's.
    const Run* bottom = nullptr;
    const uint64_t first_row = uint64_t{d} + std::max<uint32_t>(min_gap, 1);
    const uint64_t last_row = std::min<uint64_t>(uint64_t{d} + max_gap, ch - 1);
    for (uint64_t n = first_row; n <= last_row && !bottom; ++n) {
      // The pixel above the bottom edge must lie inside the capture (a tiny scale allows edges
      // one row apart at the very top); without it there is no box.
      if (n < 2) continue;
      auto first = runs.begin() + static_cast<ptrdiff_t>(row_first[n]);
      auto last = runs.begin() + static_cast<ptrdiff_t>(row_first[n + 1]);
      const uint32_t lo = a >= 2 ? a - 2 : 0;
      auto it = std::lower_bound(first, last, lo, [](const Run& r, uint32_t v) { return r.start < v; });
      for (; it != last && it->start <= a + 2; ++it) {
        const int64_t end_diff = int64_t{it->end} - b;
        if (end_diff < -2 || end_diff > 2) continue;
        if (!dark(px.at(a + 2, static_cast<uint32_t>(n - 2)))) continue;
        bottom = &*it;
        break;
      }
    }
    if (!bottom) continue;

    const int64_t n = bottom->row;
    const int64_t dx = std::max({int64_t{a} - cursor_x, cursor_x - int64_t{b}, int64_t{0}});
    const int64_t dy = std::max({int64_t{d} - cursor_y, cursor_y - n, int64_t{0}});
    const int64_t distance = dx * dx + dy * dy;
    if (!best || distance < best_distance) {
      best = TooltipBox{a + 1, d + 1, b - a - 1, static_cast<uint32_t>(n - d - 1)};
      best_distance = distance;
    }
  }
  return best;
}

namespace {

uint8_t round_to_byte(float v) {
  float r = std::round(v);
  if (!(r > 0)) return 0;
  if (r >= 255) return 255;
  return static_cast<uint8_t>(r);
}

// Where an output column or row of the doubled image reads from: the two source positions and the
// weight of the second.
struct Tap {
  uint32_t i0, i1;
  float f;
};

std::vector<Tap> taps(uint32_t source_len) {
  std::vector<Tap> out(size_t{source_len} * 2);
  for (uint32_t o = 0; o < source_len * 2; ++o) {
    float s = std::max((static_cast<float>(o) + 0.5f) * 0.5f - 0.5f, 0.0f);
    uint32_t i0 = static_cast<uint32_t>(std::floor(s));
    uint32_t i1 = i0 + 1;
    i0 = std::min(i0, source_len - 1);
    i1 = std::min(i1, source_len - 1);
    out[o] = Tap{i0, i1, s - std::trunc(s)};
  }
  return out;
}

}  // namespace

std::optional<OcrImage> prepare_ocr_image(std::span<const uint8_t> pixels, uint32_t cw, uint32_t ch,
                                          const TooltipBox& box) {
  if (!enough_pixels(pixels, cw, ch)) return std::nullopt;
  if (uint64_t{box.left} + box.width > cw || uint64_t{box.top} + box.height > ch) return std::nullopt;
  const Pixels px{pixels.data(), cw};
  const uint32_t bw = box.width, bh = box.height;

  std::vector<uint8_t> grey(size_t{bw} * bh);
  uint8_t lo = 255, hi = 0;
  for (uint32_t y = 0; y < bh; ++y) {
    for (uint32_t x = 0; x < bw; ++x) {
      const uint8_t* p = px.at(box.left + x, box.top + y);
      const auto v = static_cast<uint8_t>((77u * p[2] + 150u * p[1] + 29u * p[0]) >> 8);
      grey[size_t{y} * bw + x] = v;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  if (lo < hi) {
    const float range = static_cast<float>(hi - lo);
    for (auto& v : grey) v = round_to_byte(static_cast<float>(v - lo) * 255.0f / range);
  }

  OcrImage img;
  img.width = 2 * bw + 64;
  img.height = 2 * bh + 64;
  img.bgra.assign(size_t{img.width} * img.height * 4, 0);
  for (size_t i = 3; i < img.bgra.size(); i += 4) img.bgra[i] = 255;
  if (bw > 0 && bh > 0) {
    const auto xs = taps(bw);
    const auto ys = taps(bh);
    for (uint32_t oy = 0; oy < 2 * bh; ++oy) {
      const Tap ty = ys[oy];
      const uint8_t* row0 = grey.data() + size_t{ty.i0} * bw;
      const uint8_t* row1 = grey.data() + size_t{ty.i1} * bw;
      uint8_t* out = img.bgra.data() + (size_t{oy + 32} * img.width + 32) * 4;
      for (uint32_t ox = 0; ox < 2 * bw; ++ox, out += 4) {
        const Tap tx = xs[ox];
        const float top = (1 - tx.f) * row0[tx.i0] + tx.f * row0[tx.i1];
        const float bottom = (1 - tx.f) * row1[tx.i0] + tx.f * row1[tx.i1];
        const uint8_t v = round_to_byte((1 - ty.f) * top + ty.f * bottom);
        out[0] = out[1] = out[2] = v;
      }
    }
  }

  // Tooltip text is light on a dark box: mostly dark pixels, a few bright ones.
  uint64_t dark_count = 0, bright_count = 0;
  for (size_t i = 0; i < img.bgra.size(); i += 4) {
    const uint32_t sum = 29u * img.bgra[i] + 150u * img.bgra[i + 1] + 77u * img.bgra[i + 2];
    if (sum < 16384) ++dark_count;
    else if (sum >= 28416) ++bright_count;
  }
  const uint64_t total = uint64_t{img.width} * img.height;
  if (dark_count * 100 < 55 * total || bright_count * 1000 < 2 * total || bright_count * 100 > 30 * total)
    return std::nullopt;
  return img;
}

}  // namespace va
