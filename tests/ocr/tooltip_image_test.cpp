#include <gtest/gtest.h>

#include "ocr/tooltip_image.hpp"
#include "support/tooltip_canvas.hpp"

namespace va {
namespace {

using test::Canvas;

TEST(TooltipCaptureRect, CentredOnTheCursorAndKeptOnTheMonitor) {
  const ScreenRect full_hd{0, 0, 1920, 1080};
  const ScreenRect left_small{-1280, -200, 640, 300};
  struct Case {
    int32_t x, y;
    ScreenRect monitor;
    double scale;
    CaptureRect want;
  } cases[] = {
      {0, 0, full_hd, 1.0, {0, 0, 760, 360}},                // top-left corner: starts at the origin
      {1919, 1079, full_hd, 1.0, {1160, 720, 760, 360}},     // bottom-right: ends at the edge
      {960, 500, full_hd, 1.0, {580, 200, 760, 360}},        // ends 60 below the cursor
      {960, 500, full_hd, 1.5, {390, 50, 1140, 540}},        // 1,140 × 540 at 1.5
      {-1000, -100, left_small, 1.0, {-1280, -200, 640, 300}},  // never larger than the monitor
      {960, 500, full_hd, 0.0, {580, 200, 760, 360}},        // a bad scale counts as 1
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tooltip_capture_rect(c.x, c.y, c.monitor, c.scale), c.want) << c.x << "," << c.y << " @" << c.scale;
  }
}

TEST(FindTooltipBox, FindsTheInsideOfTheFrameAtBothScales) {
  for (double scale : {1.0, 1.5}) {
    Canvas c(static_cast<uint32_t>(760 * scale), static_cast<uint32_t>(360 * scale));
    c.tooltip(100, 40, 300, 120);
    auto box = find_tooltip_box(c.px, c.width, c.height, scale, 200, 100);
    ASSERT_TRUE(box) << scale;
    EXPECT_EQ(*box, (TooltipBox{101, 41, 298, 118})) << scale;
  }
}

TEST(FindTooltipBox, RunLengthAndEdgeDistanceFollowTheScale) {
  struct Case {
    uint32_t w, h;  // outer size of the frame: runs of w pixels, edges h − 1 rows apart
    bool found;
  } cases[] = {
      {60, 100, true}, {59, 100, false},   // runs need 60 pixels at 1.5
      {200, 25, true}, {200, 24, false},   // edges at least 24 rows apart
      {200, 391, true}, {200, 392, false}, // and at most 390
  };
  for (const auto& k : cases) {
    Canvas c(1140, 540);
    c.tooltip(300, 40, k.w, k.h);
    auto box = find_tooltip_box(c.px, c.width, c.height, 1.5, 310, 60);
    EXPECT_EQ(box.has_value(), k.found) << k.w << "×" << k.h;
  }
}

TEST(FindTooltipBox, NearestBoxWinsAndEqualDistancesKeepTheFirst) {
  Canvas c(760, 360);
  c.tooltip(20, 20, 200, 100);
  c.tooltip(400, 200, 200, 100);
  // Nearer the second box.
  auto near_second = find_tooltip_box(c.px, c.width, c.height, 1.0, 500, 250);
  ASSERT_TRUE(near_second);
  EXPECT_EQ(near_second->left, 401u);

  // A box inside a box: both contain the cursor, the outer top edge is found first.
  Canvas nested(760, 360);
  nested.tooltip(100, 20, 500, 250, false);
  nested.tooltip(200, 100, 200, 100);
  auto box = find_tooltip_box(nested.px, nested.width, nested.height, 1.0, 300, 150);
  ASSERT_TRUE(box);
  EXPECT_EQ(*box, (TooltipBox{101, 21, 498, 248}));
}

TEST(FindTooltipBox, NothingWithoutAFrameAndNothingReadAboveTheCapture) {
  Canvas plain(760, 360);
  EXPECT_FALSE(find_tooltip_box(plain.px, plain.width, plain.height, 1.0, 10, 10));

  // A tiny scale lets one-pixel runs count and puts edges one row apart: the bottom edge at row 1
  // would need the pixel of row −1, which is not in the capture.
  Canvas c(20, 4, test::kFill);
  c.fill(10, 0, 3, 1, test::kFrame);  // top edge, columns 10 .. 12
  c.set(12, 1, test::kFrame);          // a one-pixel "bottom edge"
  EXPECT_FALSE(find_tooltip_box(c.px, c.width, c.height, 0.01, 11, 1));

  // Too few bytes for the stated size.
  EXPECT_FALSE(find_tooltip_box(std::span<const uint8_t>(plain.px).first(100), 760, 360, 1.0, 0, 0));
}

TEST(PrepareOcrImage, DoublesTheBoxWithABorderAndTestsForText) {
  Canvas c(760, 360);
  c.tooltip(100, 40, 300, 120);
  const TooltipBox box{101, 41, 298, 118};
  auto img = prepare_ocr_image(c.px, c.width, c.height, box);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 2 * 298u + 64);
  EXPECT_EQ(img->height, 2 * 118u + 64);
  ASSERT_EQ(img->bgra.size(), size_t{img->width} * img->height * 4);
  // The border is opaque black; a stroke pixel (box x 7, y 5: doubled 14, 10) is stretched to white.
  EXPECT_EQ((std::vector<uint8_t>(img->bgra.begin(), img->bgra.begin() + 4)), (std::vector<uint8_t>{0, 0, 0, 255}));
  const size_t ink = (size_t{32 + 11} * img->width + 32 + 15) * 4;
  EXPECT_EQ(img->bgra[ink], 255);
  EXPECT_EQ(img->bgra[ink + 1], img->bgra[ink]);
  EXPECT_EQ(img->bgra[ink + 3], 255);

  // An all-dark box has no bright pixels; an all-bright one is too bright; both are refused.
  Canvas dark(760, 360);
  dark.tooltip(100, 40, 300, 120, false);
  EXPECT_FALSE(prepare_ocr_image(dark.px, dark.width, dark.height, box));
  Canvas bright(760, 360, test::kInk);
  EXPECT_FALSE(prepare_ocr_image(bright.px, bright.width, bright.height, box));
  // A box reaching out of the capture is refused without reading.
  EXPECT_FALSE(prepare_ocr_image(c.px, c.width, c.height, TooltipBox{700, 300, 100, 100}));
}

}  // namespace
}  // namespace va
