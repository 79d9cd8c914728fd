/*
 * Tests the minimap geometry helpers, which are pure functions over plain values: the monitor key
 * text, the first placement chosen from monitors and remembered rectangles, the scale used for a
 * placement, square-keeping grow and shrink steps, the bounded newest-first memory with its JSON
 * text, and the zoom and opacity ladders. Each test builds MonitorInfo values directly and
 * compares whole results. The expected numbers below follow from the monitor sizes and scales.
 */
#include "overlay/geometry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace va;

namespace {

// Builds a MonitorInfo from name, scale, origin and size, in that field order. The scale is a
// double, so tests can pass NaN, zero or huge values.
MonitorInfo monitor(std::string name, double scale, int32_t x, int32_t y, uint32_t w, uint32_t h) {
  return MonitorInfo{std::move(name), scale, x, y, w, h};
}

// A 1920 by 1080 monitor at the origin with scale 1.5. Most placement cases use it as the primary.
const MonitorInfo kFullHd = monitor("HDMI-1", 1.5, 0, 0, 1920, 1080);

}  // namespace

TEST(MinimapGeometry, MonitorKeyWritesTheScaleWithTwoDecimals) {
  // The scale is printed with two decimals, so 1 becomes 1.00. An empty name leaves the key
  // starting at the first at sign.
  EXPECT_EQ(monitor_key(monitor("screen", 1, 0, 0, 1280, 800)), "screen@1280x800@1.00");
  EXPECT_EQ(monitor_key(monitor("", 1.25, 0, 0, 2560, 1440)), "@2560x1440@1.25");
}

TEST(MinimapGeometry, FirstPlacementFollowsMonitorsAndMemory) {
  const MonitorInfo left = monitor("DP-2", 1, -1280, 0, 1280, 1024);
  const std::string full_hd_key = monitor_key(kFullHd);
  struct Case {
    const char* name;
    std::vector<MonitorInfo> monitors;
    GeometryMemory memory;
    Placement expected;
  };
  // The expected values match a scaled default: at 1.5, a 450 side (300 × 1.5) and a 36 margin (24
  // × 1.5) give x = 1920 − 450 − 36 = 1434. With a NaN scale the unscaled values give 1280 − 300 −
  // 24 = 956. Remembered sizes are held between 64 and 8192. Off-screen rectangles go back to the
  // top-right corner, for example 1920 − 400 − 36 = 1484. A huge scale or a tiny monitor fills the
  // whole monitor.
  const Case cases[] = {
      {"nothing remembered at 1.5", {kFullHd}, {}, {1434, 36, 450, 450}},
      {"no monitors", {}, {}, {100, 100, 300, 300}},
      {"primary is the one at the origin", {left, kFullHd}, {}, {1434, 36, 450, 450}},
      {"remembered and on screen", {kFullHd}, {{{full_hd_key, 200, 300, 400, 500}}}, {200, 300, 400, 500}},
      {"remembered size clamped", {kFullHd}, {{{full_hd_key, 10, 10, 20, 9000}}}, {10, 10, 64, 8192}},
      // The monitor is known but the rectangle overlaps no monitor by 64 by 64: the size stays,
      // capped at the primary monitor, at its top-right corner.
      {"remembered off screen", {kFullHd}, {{{full_hd_key, 5000, 5000, 400, 500}}}, {1484, 36, 400, 500}},
      {"off screen and taller than the monitor", {kFullHd}, {{{full_hd_key, -900, 0, 300, 4000}}}, {1584, 0, 300, 1080}},
      {"overlapping by 63 pixels is off screen", {kFullHd}, {{{full_hd_key, 1857, 0, 200, 200}}}, {1684, 36, 200, 200}},
      {"entries of other monitors skipped", {kFullHd}, {{{"gone@800x600@1.00", 1, 2, 100, 100}, {full_hd_key, 50, 60, 70, 80}}}, {50, 60, 70, 80}},
      {"invalid scale", {monitor("x", std::nan(""), 0, 0, 1280, 800)}, {}, {956, 24, 300, 300}},
      {"huge scale", {monitor("x", 1e300, 0, 0, 1280, 800)}, {}, {0, 0, 1280, 800}},
      {"tiny monitor", {monitor("x", 1, 0, 0, 200, 100)}, {}, {0, 0, 200, 100}},
  };
  for (const auto& c : cases) {
    // SCOPED_TRACE attaches the case name to any failing expectation in the loop body.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_minimap_placement(c.monitors, c.memory), c.expected);
  }
}

TEST(MinimapGeometry, BuildScaleIsTheMonitorUnderTheCentre) {
  const MonitorInfo right = monitor("DP-1", 2, 1920, 0, 3840, 2160);
  // The centre of the rectangle at 3000 is 3150, which lies inside DP-1's span starting at 1920,
  // so DP-1's scale 2 is used. A centre on no monitor falls back to the primary's 1.5. No monitors
  // give 1, and a zero scale also reads as 1.
  EXPECT_EQ(placement_scale({kFullHd, right}, {3000, 100, 300, 300}), 2);
  EXPECT_EQ(placement_scale({kFullHd, right}, {-5000, 100, 300, 300}), 1.5);  // nowhere: the primary's
  EXPECT_EQ(placement_scale({}, {100, 100, 300, 300}), 1);
  EXPECT_EQ(placement_scale({monitor("x", 0, 0, 0, 100, 100)}, {0, 0, 10, 10}), 1);
}

TEST(MinimapGeometry, GrowAndShrinkLadders) {
  const MonitorInfo m = monitor("HDMI-1", 1, 0, 0, 1920, 1080);
  // Applies resize_step repeatedly, feeding each result back as the next geometry on the same
  // monitor, and collects the side after every step. Each step must keep the window square.
  auto walk = [&](uint32_t start, bool grow, int steps) {
    std::vector<uint32_t> sides;
    WindowGeometry g{100, 100, start, start, m};
    for (int i = 0; i < steps; ++i) {
      Placement p = resize_step(g, grow);
      EXPECT_EQ(p.w, p.h);
      sides.push_back(p.w);
      g = WindowGeometry{p.x, p.y, p.w, p.h, m};
    }
    return sides;
  };
  // Growing multiplies by 1.15 and rounds: 300 → 345, then 345 × 1.15 = 396.75 → 397. Growth stops
  // at 1080, the monitor's shorter side, and repeats it from then on.
  EXPECT_EQ(walk(300, true, 11), (std::vector<uint32_t>{345, 397, 457, 526, 605, 696, 800, 920, 1058, 1080, 1080}));
  auto shrink = walk(300, false, 13);
  // Shrinking multiplies by 0.87: 300 → 261 → 227 → 197. It ends held at the minimum side of 64.
  EXPECT_EQ(std::vector<uint32_t>(shrink.begin(), shrink.begin() + 3), (std::vector<uint32_t>{261, 227, 197}));
  EXPECT_EQ(std::vector<uint32_t>(shrink.end() - 4, shrink.end()), (std::vector<uint32_t>{74, 64, 64, 64}));

  // A tall window: lo = 0.64, hi = 1.2, so the plain factor applies.
  Placement tall = resize_step(WindowGeometry{0, 0, 100, 900, m}, true);
  // Both sides take the plain 1.15 factor: 100 → 115 and 900 → 1035, which still fits under 1080.
  EXPECT_EQ(tall.w, 115u);
  EXPECT_EQ(tall.h, 1035u);
}

TEST(MinimapGeometry, ResizeKeepsTheCentreAndStaysOnTheMonitor) {
  // Growing from the bottom-right corner shifts the window so its far edges land on the monitor's
  // edges: 1920 − 345 = 1575 and 1080 − 345 = 735.
  const MonitorInfo m = monitor("HDMI-1", 1, 0, 0, 1920, 1080);
  // Centre (250, 250) stays: 345 wide starts at 250 - 172.
  EXPECT_EQ(resize_step(WindowGeometry{100, 100, 300, 300, m}, true), (Placement{78, 78, 345, 345}));
  // At the bottom-right corner the grown window is pushed back onto the monitor.
  EXPECT_EQ(resize_step(WindowGeometry{1620, 780, 300, 300, m}, true), (Placement{1575, 735, 345, 345}));
  // A zero size reads as 1 by 1 and grows to the minimum side.
  EXPECT_EQ(resize_step(WindowGeometry{0, 0, 0, 0, m}, true).w, 64u);
}

TEST(MinimapGeometry, MemoryKeepsTheNewestEightOncePerMonitor) {
  GeometryMemory mem;
  // Nine distinct monitors m0 to m8 are remembered. The list keeps eight, newest first, so m0
  // falls off the end.
  for (int i = 0; i < 9; ++i) mem = remember_geometry(mem, {"m" + std::to_string(i), i, i, 100, 100});
  ASSERT_EQ(mem.entries.size(), 8u);
  EXPECT_EQ(mem.entries.front().monitor, "m8");
  EXPECT_EQ(mem.entries.back().monitor, "m1");
  // Remembering m3 again moves it to the front with its new rectangle and drops its older entry,
  // so the size stays eight and m3 appears once.
  mem = remember_geometry(mem, {"m3", 7, 7, 200, 200});
  ASSERT_EQ(mem.entries.size(), 8u);
  EXPECT_EQ(mem.entries[0], (RememberedGeometry{"m3", 7, 7, 200, 200}));
  EXPECT_EQ(mem.entries[1].monitor, "m8");
  EXPECT_EQ(std::count_if(mem.entries.begin(), mem.entries.end(), [](auto& e) { return e.monitor == "m3"; }), 1);
}

TEST(MinimapGeometry, StoredTextRoundTripsAndBadTextIsRefused) {
  GeometryMemory mem{{{"screen@1280x800@1.00", -20, 30, 300, 400}}};
  const std::string text = geometry_memory_text(mem);
  // The stored text is compact JSON with each entry's keys in the order monitor, x, y, w, h.
  EXPECT_EQ(text, R"({"entries":[{"monitor":"screen@1280x800@1.00","x":-20,"y":30,"w":300,"h":400}]})");
  EXPECT_EQ(parse_geometry_memory(text), mem);
  EXPECT_EQ(parse_geometry_memory("  " + text + "\n"), mem);
  // An object without an entries key gives an empty memory rather than a refusal. The nested-array
  // form shown is accepted too, and unknown keys in an entry are ignored.
  EXPECT_EQ(parse_geometry_memory(R"({"other":1})"), GeometryMemory{});
  EXPECT_EQ(parse_geometry_memory(R"([[{"monitor":"a","x":1,"y":2,"w":3,"h":4,"extra":true}]])"),
            (GeometryMemory{{{"a", 1, 2, 3, 4}}}));

  // Parsing must return no value for each text below: x must fit int32, w and h must be
  // non-negative and fit uint32, numbers must be whole, monitor must be a string, and nothing may
  // follow the JSON.
  for (const char* bad : {
           R"({"entries":[{"monitor":"a","x":1,"y":2,"w":3}]})",               // a key missing
           R"({"entries":[{"monitor":"a","x":2147483648,"y":2,"w":3,"h":4}]})",  // x out of range
           R"({"entries":[{"monitor":"a","x":1,"y":2,"w":-3,"h":4}]})",         // negative size
           R"({"entries":[{"monitor":"a","x":1,"y":2,"w":4294967296,"h":4}]})",  // size out of range
           R"({"entries":[{"monitor":"a","x":1.5,"y":2,"w":3,"h":4}]})",        // not a whole number
           R"({"entries":[{"monitor":7,"x":1,"y":2,"w":3,"h":4}]})",            // monitor not a text
           R"({"entries":[]} x)",                                              // trailing text
           R"({"entries":{}})", R"([])", "", "null",
       }) {
    EXPECT_FALSE(parse_geometry_memory(bad).has_value()) << bad;
  }
}

TEST(MinimapSteps, ZoomAndOpacityLadders) {
  struct Case {
    double (*step)(double);
    double from;
    double to;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Zoom moves to the next quarter inside 0.5 to 4 (1.1 → 1.25, 0.6 → 0.5), and a NaN or infinite
  // value restarts at 1. Opacity moves to the next quarter above (0.3 → 0.5, 0.85 → 1), wraps from
  // 1 to 0.25, and NaN reads as 0.25.
  const Case cases[] = {
      {zoom_in_step, 1, 1.25},   {zoom_in_step, 1.1, 1.25}, {zoom_in_step, 4, 4},     {zoom_in_step, 3.9999999, 4},
      {zoom_in_step, nan, 1},    {zoom_out_step, 1, 0.75},  {zoom_out_step, 0.5, 0.5}, {zoom_out_step, 0.6, 0.5},
      {zoom_out_step, inf, 1},   {next_opacity, 0.85, 1},   {next_opacity, 1, 0.25},   {next_opacity, 0.3, 0.5},
      {next_opacity, 0.25, 0.5}, {next_opacity, nan, 0.25},
  };
  // Streams the start value so a failure shows which case broke.
  for (const auto& c : cases) EXPECT_EQ(c.step(c.from), c.to) << c.from;
}
