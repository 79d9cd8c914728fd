#pragma once
// The live game state and its published view. `LiveState` is the one shared record that the
// live-state worker changes; `StateSnapshot` is what the pages, the overlay and the other readers
// see: the phase, the map, the raid clock and the last position projected onto the map drawing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "maps/catalog.hpp"
#include "screenshot/parse.hpp"

namespace va {

enum class RaidPhase : uint8_t { Menu = 0, Matching = 1, InRaid = 2 };
const char* raid_phase_name(RaidPhase p);

struct PositionFix {
  double map_x = 0, map_y = 0;
  double heading = 0;   // degrees on the map, [0, 360)
  double game_yaw = 0;  // degrees in the game's axes, [0, 360)
  std::optional<std::string> floor;
  double game_x = 0, game_y = 0, game_z = 0;
  uint64_t received_at_ms = 0;
  bool outside_bounds = false;
  // Which received fix this is (rises with every fix); not part of the published view. It lets
  // the positions table store each fix once even when several arrive within one millisecond.
  uint64_t seq = 0;
};

struct StateSnapshot {
  RaidPhase phase = RaidPhase::Menu;
  std::optional<std::string> map_id;
  bool map_from_log = false;
  bool has_drawing = false;
  std::optional<bool> pve;
  std::optional<PositionFix> last_fix;
  bool screenshots_watching = false;
  bool logs_watching = false;
  std::optional<uint64_t> raid_started_at_ms;
  std::optional<uint32_t> raid_minutes;
};

struct LiveState {
  std::optional<uint64_t> raid_started_at_ms;
  std::vector<MapJson> catalog;  // sorted by id; never changed after start-up
  std::optional<std::string> map_id;
  std::optional<ScreenshotFix> last_fix;
  uint64_t fix_received_at_ms = 0;
  uint64_t fix_seq = 0;  // number of the fix in last_fix; 0 before the first
  std::optional<std::string> fix_map_id;
  std::optional<std::string> log_location;
  bool map_from_log = false;
  bool screenshots_watching = false;
  bool logs_watching = false;
  RaidPhase phase = RaidPhase::Menu;
  std::optional<bool> pve;
};

inline constexpr double kMapBoundsTolerance = 0.000001;

// v modulo 360 into [0, 360); a NaN stays NaN.
double normalize_degrees(double v);

// The fix projected with the map's rotation (0 without a map), with its heading, floor and bounds
// test.
PositionFix project_fix(const ScreenshotFix& fix, const MapJson* entry, uint64_t received_at_ms);

// The raid length of a map in minutes; factory at night is longer. None for other ids.
std::optional<uint32_t> raid_length_minutes(const std::string& map_id, const std::optional<std::string>& location);

// Call with the live state's lock held.
StateSnapshot build_state_snapshot(const LiveState& live);

// Compact JSON with the keys in field order; absent values and non-finite numbers are null.
std::string state_snapshot_json(const StateSnapshot& s);

// Field-wise equality; floats compare numerically, so a NaN makes two snapshots unequal.
bool state_snapshot_eq(const StateSnapshot& a, const StateSnapshot& b);

}  // namespace va
