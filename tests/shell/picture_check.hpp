#pragma once
// Whether a saved picture holds a drawn window. A page that was painted shows text, borders and
// shades: hundreds of colours. A capture of a window that was never painted, or of the wrong
// part of the screen, comes out in one or two, and must fail the test rather than pass silently.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <unordered_set>

namespace va::test {

// The fewest distinct colours a picture of a drawn window has; even the plainest of our views
// (a dialog on the page's background) has several hundred.
inline constexpr size_t kDrawnWindowColours = 64;

// The number of distinct colours of a PNG file; 0 when it cannot be read.
inline size_t picture_colours(const std::filesystem::path& png) {
  GdkPixbuf* pb = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  if (!pb) return 0;
  const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
  const int n = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  std::unordered_set<uint32_t> colours;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const guchar* p = px + y * stride + x * n;
      colours.insert(uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
    }
  }
  g_object_unref(pb);
  return colours.size();
}

inline ::testing::AssertionResult holds_a_drawn_window(const std::filesystem::path& png) {
  size_t n = picture_colours(png);
  if (n >= kDrawnWindowColours) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << png.filename() << " has " << n << " distinct colours, fewer than "
                                       << kDrawnWindowColours << ": the window was not drawn";
}

}  // namespace va::test
