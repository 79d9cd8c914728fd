#pragma once
// Where the minimap window goes: its first placement on the current monitors, the remembered
// placement per monitor setup, the grow and shrink steps of the hotkeys, and the zoom and opacity
// steps. Pure functions over the monitor list the shell reports, in physical pixels.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/shell_api.hpp"

namespace va {

// A rectangle in physical pixels: outer top-left corner and inner size.
struct Placement {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t w = 0;
  uint32_t h = 0;
  bool operator==(const Placement&) const = default;
};

// One remembered placement of the minimap for one monitor setup.
struct RememberedGeometry {
  std::string monitor;  // a monitor key
  int32_t x = 0;
  int32_t y = 0;
  uint32_t w = 0;
  uint32_t h = 0;
  bool operator==(const RememberedGeometry&) const = default;
};

// Newest first, at most kGeometryMemorySize entries and at most one per monitor key.
struct GeometryMemory {
  std::vector<RememberedGeometry> entries;
  bool operator==(const GeometryMemory&) const = default;
};

inline constexpr size_t kGeometryMemorySize = 8;
// The settings-table key that holds the memory.
inline constexpr std::string_view kMinimapGeometryKey = "minimap_geometry";

// What read_window_geometry gives: outer position, inner size and the window's monitor.
struct WindowGeometry {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  MonitorInfo monitor;
};

// "{name}@{width}x{height}@{scale with two decimals}", for example "HDMI-1@1920x1080@1.25".
std::string monitor_key(const MonitorInfo& m);

// The first monitor whose top-left corner is (0, 0), else the first one; none for an empty list.
const MonitorInfo* primary_monitor(const std::vector<MonitorInfo>& monitors);

// The minimap's placement when it is built: the newest remembered placement of a current monitor
// when it is still on screen, else the remembered size (or 300 logical pixels) at the primary
// monitor's top-right corner; 300 by 300 at (100, 100) without monitors.
Placement choose_minimap_placement(const std::vector<MonitorInfo>& monitors, const GeometryMemory& memory);

// The scale the window is built with: that of the monitor holding the placement's centre, else the
// primary monitor's; 1 without monitors or with a scale that is not a finite positive number.
double placement_scale(const std::vector<MonitorInfo>& monitors, const Placement& p);

// One grow (factor 1.15) or shrink (1 / 1.15) step around the window's centre, kept between 64
// pixels and the monitor's smaller side and moved onto the monitor.
Placement resize_step(const WindowGeometry& g, bool grow);

// The memory with `entry` at the front, any older entry of its monitor removed, cut to the limit.
GeometryMemory remember_geometry(GeometryMemory memory, RememberedGeometry entry);

// {"entries":[{"monitor":..,"x":..,"y":..,"w":..,"h":..},...]}.
std::string geometry_memory_text(const GeometryMemory& memory);
// Reads the stored text; also accepts the array form [[entries...]]. Unknown keys are ignored and
// a missing `entries` reads as empty. None when the text is not such a document: invalid JSON,
// trailing text, a missing field, or a number that is not a whole number of its field's range.
std::optional<GeometryMemory> parse_geometry_memory(std::string_view text);

// The zoom ladder 0.5 … 4 and the opacity cycle 0.25, 0.5, 0.85, 1.
double zoom_in_step(double zoom);
double zoom_out_step(double zoom);
double next_opacity(double opacity);

}  // namespace va
