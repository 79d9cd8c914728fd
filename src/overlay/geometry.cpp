/*
 * Places the minimap across monitors and remembers its placement per monitor.
 * choose_minimap_placement prefers the newest remembered entry whose monitor key is still
 * connected. Otherwise it falls back to the top right corner of the primary monitor. resize_step
 * grows or shrinks a window about its centre within its monitor. remember_geometry,
 * geometry_memory_text and parse_geometry_memory keep the memory as a newest-first list stored as
 * JSON. The zoom and opacity steps walk fixed ladders used by the hotkeys.
 */
#include "overlay/geometry.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "settings/strict_json.hpp"

namespace va {

namespace {

constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr double kMinSide = 64;
constexpr double kMaxSide = 8192;
constexpr double kStepTolerance = 0.000001;

bool valid_scale(double s) { return std::isfinite(s) && s > 0; }

// Rounds half away from zero after clamping in floating point, so a NaN or a huge product never
// reaches an integer conversion.
int64_t round_clamped(double v, double lo, double hi) {
  // NaN gives lo; std::clamp pins infinities to the bounds.
  if (std::isnan(v)) return static_cast<int64_t>(lo);
  return static_cast<int64_t>(std::round(std::clamp(v, lo, hi)));
}

int32_t to_i32(int64_t v) { return static_cast<int32_t>(std::clamp(v, kInt32Min, kInt32Max)); }

int64_t margin_of(const MonitorInfo& m) {
  if (!valid_scale(m.scale_factor)) return 24;
  // The 24 px margin scales with the monitor: scale 1.5 gives 36, and it is never below 1.
  return std::max<int64_t>(1, round_clamped(24 * m.scale_factor, 1, static_cast<double>(kInt32Max)));
}

Placement top_right(const MonitorInfo& m, uint32_t w, uint32_t h) {
  int64_t margin = margin_of(m);
  // Example: a monitor at 0,0 of 1920x1080 at scale 1 and a 300x300 window give x = 1920 - 300 -
  // 24 = 1596 and y = 24. A window wider than the monitor is pinned to its left edge, and a taller
  // one to its top.
  int64_t x = std::max<int64_t>(m.x, int64_t{m.x} + m.width - w - margin);
  int64_t y = std::max<int64_t>(m.y, std::min<int64_t>(int64_t{m.y} + margin, int64_t{m.y} + m.height - h));
  return Placement{static_cast<int32_t>(std::min(x, kInt32Max)), static_cast<int32_t>(std::min(y, kInt32Max)), w, h};
}

uint32_t clamp_side(uint32_t v) { return std::clamp<uint32_t>(v, 64, 8192); }

bool overlaps_enough(const Placement& p, const MonitorInfo& m) {
  int64_t left = std::max<int64_t>(p.x, m.x);
  int64_t right = std::min<int64_t>(int64_t{p.x} + p.w, int64_t{m.x} + m.width);
  int64_t top = std::max<int64_t>(p.y, m.y);
  int64_t bottom = std::min<int64_t>(int64_t{p.y} + p.h, int64_t{m.y} + m.height);
  // A placement counts as visible when at least 64 by 64 pixels of it lie on one monitor.
  return right - left >= 64 && bottom - top >= 64;
}

bool contains(const MonitorInfo& m, int64_t px, int64_t py) {
  // The range is half-open, so a point on the shared edge of two side-by-side monitors belongs
  // only to the right one.
  return m.x <= px && px < int64_t{m.x} + m.width && m.y <= py && py < int64_t{m.y} + m.height;
}

}  // namespace

std::string monitor_key(const MonitorInfo& m) {
  // The key changes with resolution or scale, so a placement stored at 1920x1080 is not reused at
  // 2560x1440. The scale is printed with two decimals.
  return fmt::format("{}@{}x{}@{:.2f}", m.name, m.width, m.height, m.scale_factor);
}

const MonitorInfo* primary_monitor(const std::vector<MonitorInfo>& monitors) {
  // The monitor at the origin is taken as primary, else the first one listed; the result is null
  // only for an empty list.
  for (const auto& m : monitors)
    if (m.x == 0 && m.y == 0) return &m;
  return monitors.empty() ? nullptr : &monitors.front();
}

Placement choose_minimap_placement(const std::vector<MonitorInfo>& monitors, const GeometryMemory& memory) {
  const MonitorInfo* primary = primary_monitor(monitors);
  // With no monitors, the result is a fixed 300 by 300 window at 100,100.
  if (!primary) return Placement{100, 100, 300, 300};

  // Only the first entry whose key matches a connected monitor counts, because both branches below
  // return.
  for (const auto& entry : memory.entries) {
    bool current = std::any_of(monitors.begin(), monitors.end(),
                               [&](const MonitorInfo& m) { return monitor_key(m) == entry.monitor; });
    if (!current) continue;
    Placement p{entry.x, entry.y, clamp_side(entry.w), clamp_side(entry.h)};
    // The remembered spot is kept if it shows on any monitor, not only its own.
    for (const auto& m : monitors)
      if (overlaps_enough(p, m)) return p;
    // Still remembered, but nowhere on screen now: keep the size, move it where it is seen.
    uint32_t w = std::min(p.w, std::max<uint32_t>(1, primary->width));
    uint32_t h = std::min(p.h, std::max<uint32_t>(1, primary->height));
    return top_right(*primary, w, h);
  }

  uint32_t side = 300;
  if (valid_scale(primary->scale_factor))
    side = static_cast<uint32_t>(round_clamped(300 * primary->scale_factor, kMinSide, kMaxSide));
  uint32_t w = std::max<uint32_t>(1, std::min(side, primary->width));
  uint32_t h = std::max<uint32_t>(1, std::min(side, primary->height));
  return top_right(*primary, w, h);
}

double placement_scale(const std::vector<MonitorInfo>& monitors, const Placement& p) {
  const MonitorInfo* chosen = nullptr;
  // The scale comes from the monitor under the window's centre, falling back to the primary
  // monitor and then to 1.
  int64_t cx = int64_t{p.x} + p.w / 2;
  int64_t cy = int64_t{p.y} + p.h / 2;
  for (const auto& m : monitors) {
    if (contains(m, cx, cy)) {
      chosen = &m;
      break;
    }
  }
  if (!chosen) chosen = primary_monitor(monitors);
  if (!chosen || !valid_scale(chosen->scale_factor)) return 1;
  return chosen->scale_factor;
}

Placement resize_step(const WindowGeometry& g, bool grow) {
  // The shrink factor is the reciprocal of 1.15, so a grow followed by a shrink returns to about
  // the same size.
  const double step = grow ? 1.15 : 0.8695652173913044;
  const double w0 = std::max<uint32_t>(1, g.width);
  const double h0 = std::max<uint32_t>(1, g.height);
  const double side = std::clamp<double>(std::min(g.monitor.width, g.monitor.height), kMinSide, kMaxSide);
  const double lo = kMinSide / std::min(w0, h0);
  const double hi = side / std::max(w0, h0);
  // k stays between lo and hi. lo keeps the smaller side at least 64; hi keeps the larger side
  // within the monitor's shorter side. On 1920x1080, growing 300x300 gives 345x345, and shrinking
  // 70x70 stops at 64x64. When lo exceeds hi, as for 60x2000, k is 0.54 and the result is 32x1080
  // even when asked to grow.
  const double k = lo > hi ? hi : std::clamp(step, lo, hi);
  const auto w1 = static_cast<uint32_t>(std::max<int64_t>(1, round_clamped(w0 * k, 1, kMaxSide)));
  const auto h1 = static_cast<uint32_t>(std::max<int64_t>(1, round_clamped(h0 * k, 1, kMaxSide)));

  const MonitorInfo& m = g.monitor;
  // The new size is centred on the old centre, then pushed back inside the monitor. For example,
  // 300x300 at 100,100 growing to 345 starts at 100 + 150 - 172 = 78.
  int64_t x1 = int64_t{g.x} + g.width / 2 - w1 / 2;
  int64_t y1 = int64_t{g.y} + g.height / 2 - h1 / 2;
  x1 = std::max<int64_t>(m.x, std::min<int64_t>(x1, int64_t{m.x} + m.width - w1));
  y1 = std::max<int64_t>(m.y, std::min<int64_t>(y1, int64_t{m.y} + m.height - h1));
  return Placement{to_i32(std::min(x1, kInt32Max)), to_i32(std::min(y1, kInt32Max)), w1, h1};
}

GeometryMemory remember_geometry(GeometryMemory memory, RememberedGeometry entry) {
  auto& e = memory.entries;
  e.erase(std::remove_if(e.begin(), e.end(), [&](const RememberedGeometry& r) { return r.monitor == entry.monitor; }),
          e.end());
  // A monitor's entry is replaced and moved to the front, so the list stays newest first with one
  // entry per monitor. Past kGeometryMemorySize, the oldest entry falls off.
  e.insert(e.begin(), std::move(entry));
  if (e.size() > kGeometryMemorySize) e.resize(kGeometryMemorySize);
  return memory;
}

std::string geometry_memory_text(const GeometryMemory& memory) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& e : memory.entries) {
    nlohmann::ordered_json j;
    j["monitor"] = e.monitor;
    j["x"] = e.x;
    j["y"] = e.y;
    j["w"] = e.w;
    j["h"] = e.h;
    list.push_back(std::move(j));
  }
  nlohmann::ordered_json doc;
  doc["entries"] = std::move(list);
  // Invalid UTF-8 in a monitor name is replaced rather than making dump throw.
  return doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace {

// The one member `key` of an object; none when it is missing or given twice.
const JsonNode* member(const JsonNode& obj, std::string_view key, bool& duplicate) {
  const JsonNode* found = nullptr;
  for (const auto& [k, v] : obj.members) {
    if (k != key) continue;
    // The duplicate flag is only set here, never cleared, so one flag collects results across
    // several lookups.
    if (found) duplicate = true;
    found = &v;
  }
  return found;
}

std::optional<int64_t> whole_number(const JsonNode* n, int64_t lo, int64_t hi) {
  if (!n) return std::nullopt;
  int64_t v = 0;
  if (n->kind == JsonNode::Kind::Int) v = n->int_value;
  else if (n->kind == JsonNode::Kind::Uint && n->uint_value <= static_cast<uint64_t>(hi)) v = static_cast<int64_t>(n->uint_value);
  else return std::nullopt;
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

std::optional<RememberedGeometry> read_entry(const JsonNode& n) {
  if (n.kind != JsonNode::Kind::Object) return std::nullopt;
  bool dup = false;
  const JsonNode* monitor = member(n, "monitor", dup);
  auto x = whole_number(member(n, "x", dup), kInt32Min, kInt32Max);
  auto y = whole_number(member(n, "y", dup), kInt32Min, kInt32Max);
  auto w = whole_number(member(n, "w", dup), 0, std::numeric_limits<uint32_t>::max());
  auto h = whole_number(member(n, "h", dup), 0, std::numeric_limits<uint32_t>::max());
  // A duplicated key, a missing member, a non-string monitor or an out-of-range number rejects the
  // entry.
  if (dup || !monitor || monitor->kind != JsonNode::Kind::String || !x || !y || !w || !h) return std::nullopt;
  return RememberedGeometry{monitor->text, static_cast<int32_t>(*x), static_cast<int32_t>(*y),
                            static_cast<uint32_t>(*w), static_cast<uint32_t>(*h)};
}

}  // namespace

std::optional<GeometryMemory> parse_geometry_memory(std::string_view text) {
  auto doc = parse_strict_json(text);
  if (!doc) return std::nullopt;
  const JsonNode* list = nullptr;
  if (doc->kind == JsonNode::Kind::Object) {
    bool dup = false;
    list = member(*doc, "entries", dup);
    if (dup) return std::nullopt;
    // An object without "entries" gives an empty memory, not an error.
    if (!list) return GeometryMemory{};
  } else if (doc->kind == JsonNode::Kind::Array && doc->items.size() == 1) {
    // A one-item array is read as a wrapper around the list.
    list = &doc->items.front();
  } else {
    return std::nullopt;
  }
  if (list->kind != JsonNode::Kind::Array) return std::nullopt;
  GeometryMemory out;
  for (const auto& item : list->items) {
    auto e = read_entry(item);
    // One bad entry rejects the whole text.
    if (!e) return std::nullopt;
    out.entries.push_back(std::move(*e));
  }
  return out;
}

namespace {
constexpr std::array<double, 9> kZoomLadder = {0.5, 0.75, 1, 1.25, 1.5, 2, 2.5, 3, 4};
constexpr std::array<double, 4> kOpacityCycle = {0.25, 0.5, 0.85, 1};
}  // namespace

double zoom_in_step(double zoom) {
  if (!std::isfinite(zoom)) return 1;
  // The tolerance treats a zoom a hair above a rung as sitting on it, so 1.0000001 steps to 1.25,
  // as does 1.1. A zoom at or above 4 stays 4, and a non-finite zoom resets to 1.
  double v = zoom + kStepTolerance;
  for (double z : kZoomLadder)
    if (z > v) return z;
  return 4;
}

double zoom_out_step(double zoom) {
  if (!std::isfinite(zoom)) return 1;
  // Zooming out goes to the nearest rung below: 1.1 gives 1, and 0.5 or less stays 0.5.
  double v = zoom - kStepTolerance;
  for (auto it = kZoomLadder.rbegin(); it != kZoomLadder.rend(); ++it)
    if (*it < v) return *it;
  return 0.5;
}

double next_opacity(double opacity) {
  if (!std::isfinite(opacity)) return 0.25;
  // Opacity cycles: 0.6 gives 0.85, and 1 or anything above it wraps to 0.25.
  double v = opacity + kStepTolerance;
  for (double o : kOpacityCycle)
    if (o > v) return o;
  return 0.25;
}

}  // namespace va
