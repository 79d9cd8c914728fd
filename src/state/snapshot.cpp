/*
 * Turns the live state into the snapshot the pages read and into its JSON text.
 * build_state_snapshot looks up the current catalog map and has project_fix turn the last fix into
 * map coordinates with a heading and a floor. While in a raid it adds the raid length from
 * raid_length_minutes. state_snapshot_json writes the snapshot with a fixed key order and nulls
 * for absent or non-finite values, and state_snapshot_eq compares two snapshots over the same
 * fields.
 */
#include "state/snapshot.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace va {

const char* raid_phase_name(RaidPhase p) {
  switch (p) {
    case RaidPhase::Menu: return "Menu";
    case RaidPhase::Matching: return "Matching";
    case RaidPhase::InRaid: return "InRaid";
  }
  // Values outside the enum fall back to Menu.
  return "Menu";
}

double normalize_degrees(double v) {
  double m = std::fmod(v, 360.0);
  if (m < 0) m += 360.0;
  // A tiny negative remainder such as -1e-16 plus 360 rounds to 360.0 in double, so it is folded
  // to 0; -90 becomes 270, and 720 becomes 0.
  if (m >= 360.0) m = 0.0;
  return m;
}

namespace {

bool in_rect(const MapRect& r, double x, double y, double tol) {
  // Corners may come in either order, tol widens every side, and x is index 0 and y index 1 of
  // each corner.
  return std::min(r[0][0], r[1][0]) - tol <= x && x <= std::max(r[0][0], r[1][0]) + tol &&
         std::min(r[0][1], r[1][1]) - tol <= y && y <= std::max(r[0][1], r[1][1]) + tol;
}

}  // namespace

PositionFix project_fix(const ScreenshotFix& fix, const MapJson* entry, uint64_t received_at_ms) {
  PositionFix p;
  double rotation = entry ? entry->rotation : 0.0;
  // The map rotation, in degrees, turns the game's x/z plane into map x/y. With rotation 90, c is
  // about 0 and s is 1, so map_x = -z and map_y = x; without a catalog entry the rotation is 0,
  // and the map point is game x and z.
  double r = rotation * 0.017453292519943295;
  double c = std::cos(r), s = std::sin(r);
  p.map_x = fix.x * c - fix.z * s;
  p.map_y = fix.x * s + fix.z * c;
  // Yaw about the vertical axis is taken from the orientation quaternion in radians, then turned
  // into degrees in [0, 360).
  double yaw = std::atan2(2 * (fix.qw * fix.qy + fix.qx * fix.qz), 1 - 2 * (fix.qx * fix.qx + fix.qy * fix.qy));
  p.game_yaw = normalize_degrees(yaw * 57.29577951308232);
  double norm_rot = normalize_degrees(rotation);
  // Maps rotated exactly 90 or 270 degrees get an extra half turn, so yaw 10 with rotation 90
  // gives heading 280.
  double extra = (norm_rot == 90.0 || norm_rot == 270.0) ? 180.0 : 0.0;
  p.heading = normalize_degrees(p.game_yaw + rotation + extra);
  if (entry) {
    // The first floor whose half-open height band [y_min, y_max) holds the game y, and whose
    // areas, if any, contain the map point with no slack, wins; no match leaves floor empty.
    for (const auto& f : entry->floors) {
      if (!(f.y_min <= fix.y && fix.y < f.y_max)) continue;
      bool area_ok = f.areas.empty() ||
                     std::any_of(f.areas.begin(), f.areas.end(), [&](const MapRect& a) { return in_rect(a, p.map_x, p.map_y, 0); });
      if (area_ok) {
        p.floor = f.id;
        break;
      }
    }
    p.outside_bounds = !in_rect(entry->bounds, p.map_x, p.map_y, kMapBoundsTolerance);
  }
  p.game_x = fix.x;
  p.game_y = fix.y;
  p.game_z = fix.z;
  p.received_at_ms = received_at_ms;
  return p;
}

std::optional<uint32_t> raid_length_minutes(const std::string& map_id, const std::optional<std::string>& location) {
  struct Row {
    const char* id;
    uint32_t minutes;
  };
  static constexpr Row kRows[] = {{"labs", 30},      {"woods", 35},       {"factory", 20},    {"customs", 35},
                                  {"reserve", 40},   {"streets", 40},     {"terminal", 50},   {"shoreline", 45},
                                  {"labyrinth", 30}, {"lighthouse", 40},  {"icebreaker", 50}, {"interchange", 40},
                                  {"ground-zero", 30}};
  for (const auto& row : kRows) {
    if (map_id != row.id) continue;
    // Only factory is split by location: a location containing night in any ASCII case, such as
    // "Ab_NIGHT", gives 25 minutes instead of 20.
    if (map_id == "factory" && location) {
      std::string lower = *location;
      for (auto& ch : lower)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      if (lower.find("night") != std::string::npos) return 25;
    }
    return row.minutes;
  }
  // Unknown map ids have no raid length.
  return std::nullopt;
}

StateSnapshot build_state_snapshot(const LiveState& live) {
  StateSnapshot s;
  s.map_id = live.map_id;
  const MapJson* entry = live.map_id ? find_catalog_map(live.catalog, *live.map_id) : nullptr;
  s.has_drawing = entry && entry->drawing;
  s.phase = live.phase;
  s.map_from_log = live.map_from_log;
  s.pve = live.pve;
  s.screenshots_watching = live.screenshots_watching;
  s.logs_watching = live.logs_watching;
  // A fix from a map other than the current one is left out, so after a map switch no old marker
  // is shown.
  if (live.last_fix && live.fix_map_id == live.map_id) {
    s.last_fix = project_fix(*live.last_fix, entry, live.fix_received_at_ms);
    s.last_fix->seq = live.fix_seq;
  }
  // Raid start and raid length are filled only while in a raid.
  if (live.phase == RaidPhase::InRaid) {
    s.raid_started_at_ms = live.raid_started_at_ms;
    if (live.map_id) s.raid_minutes = raid_length_minutes(*live.map_id, live.log_location);
  }
  return s;
}

namespace {

nlohmann::ordered_json num(double v) {
  // Non-finite numbers, which JSON cannot carry, are written as null.
  if (!std::isfinite(v)) return nullptr;
  return v;
}

template <class T>
nlohmann::ordered_json opt(const std::optional<T>& v) {
  if (!v) return nullptr;
  return *v;
}

}  // namespace

std::string state_snapshot_json(const StateSnapshot& s) {
  // ordered_json keeps keys in insertion order, so the text lists them as written here, and absent
  // optionals become null rather than missing keys.
  nlohmann::ordered_json o;
  o["phase"] = raid_phase_name(s.phase);
  o["map_id"] = opt(s.map_id);
  o["map_from_log"] = s.map_from_log;
  o["has_drawing"] = s.has_drawing;
  o["pve"] = opt(s.pve);
  if (s.last_fix) {
    const auto& f = *s.last_fix;
    nlohmann::ordered_json j;
    j["map_x"] = num(f.map_x);
    j["map_y"] = num(f.map_y);
    j["heading"] = num(f.heading);
    j["game_yaw"] = num(f.game_yaw);
    j["floor"] = opt(f.floor);
    j["game_x"] = num(f.game_x);
    j["game_y"] = num(f.game_y);
    j["game_z"] = num(f.game_z);
    j["received_at_ms"] = f.received_at_ms;
    j["outside_bounds"] = f.outside_bounds;
    o["last_fix"] = std::move(j);
  } else {
    o["last_fix"] = nullptr;
  }
  o["screenshots_watching"] = s.screenshots_watching;
  o["logs_watching"] = s.logs_watching;
  o["raid_started_at_ms"] = opt(s.raid_started_at_ms);
  o["raid_minutes"] = opt(s.raid_minutes);
  return o.dump();
}

namespace {

// Every serialized fix field is compared; seq is not among them, so fixes that differ only in seq
// compare equal.
bool fix_eq(const PositionFix& a, const PositionFix& b) {
  return a.map_x == b.map_x && a.map_y == b.map_y && a.heading == b.heading && a.game_yaw == b.game_yaw &&
         a.game_x == b.game_x && a.game_y == b.game_y && a.game_z == b.game_z &&
         a.received_at_ms == b.received_at_ms && a.outside_bounds == b.outside_bounds && a.floor == b.floor;
}

}  // namespace

// Two snapshots are equal when every field that reaches the JSON matches.
bool state_snapshot_eq(const StateSnapshot& a, const StateSnapshot& b) {
  if (a.phase != b.phase || a.map_from_log != b.map_from_log || a.has_drawing != b.has_drawing ||
      a.screenshots_watching != b.screenshots_watching || a.logs_watching != b.logs_watching)
    return false;
  if (a.map_id != b.map_id || a.pve != b.pve) return false;
  if (a.last_fix.has_value() != b.last_fix.has_value()) return false;
  if (a.last_fix && !fix_eq(*a.last_fix, *b.last_fix)) return false;
  return a.raid_started_at_ms == b.raid_started_at_ms && a.raid_minutes == b.raid_minutes;
}

}  // namespace va
