#pragma once
// A tooltip with real lettering: the game's frame and dark box with light text drawn by cairo in a
// common sans-serif face, in a capture of 4-byte pixels (cairo's ARGB32 is blue, green, red,
// alpha in memory on little-endian machines, the layout of a screen capture).
#include <cairo.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/tooltip_canvas.hpp"

namespace va::test {

// Draws the lines inside a tooltip frame at (x, y) of outer size w × h on the canvas.
inline void draw_tooltip_text(Canvas& canvas, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                              const std::vector<std::string>& lines, double font_px = 14) {
  canvas.tooltip(x, y, w, h, /*with_text=*/false);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(canvas.width),
                                                        static_cast<int>(canvas.height));
  const int stride = cairo_image_surface_get_stride(surface);
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  for (uint32_t row = 0; row < canvas.height; ++row)
    std::memcpy(data + size_t(row) * stride, &canvas.px[size_t(row) * canvas.width * 4], size_t(canvas.width) * 4);
  cairo_surface_mark_dirty(surface);

  cairo_t* cr = cairo_create(surface);
  cairo_rectangle(cr, x + 2, y + 2, w - 4, h - 4);
  cairo_clip(cr);
  cairo_set_source_rgb(cr, 0.88, 0.88, 0.86);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, font_px);
  double baseline = y + 8 + font_px;
  for (const auto& line : lines) {
    cairo_move_to(cr, x + 10, baseline);
    cairo_show_text(cr, line.c_str());
    baseline += font_px * 1.5;
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  for (uint32_t row = 0; row < canvas.height; ++row)
    std::memcpy(&canvas.px[size_t(row) * canvas.width * 4], data + size_t(row) * stride, size_t(canvas.width) * 4);
  cairo_surface_destroy(surface);
}

}  // namespace va::test
