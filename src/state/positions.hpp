#pragma once
// The positions table: every fix the live state shows on a map is stored with its map and time,
// for the heatmap of where the player has been. The table is kept at its newest 50,000 rows.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/db.hpp"

namespace va {

inline constexpr int64_t kPositionsKeepRows = 50000;
inline constexpr uint64_t kHeatmapWeekMs = 604800000;
inline constexpr std::string_view kHeatmapWipeKey = "heatmap_wipe_started_at_ms";

struct HeatmapPoint {
  double x = 0, y = 0;
  std::optional<std::string> floor;
};

enum class HeatmapRange { Week, Wipe, All };
std::optional<HeatmapRange> heatmap_range_from(std::string_view text);

// Lets the application database take a position per screenshot without waiting for the disk
// several times each: write-ahead logging with syncs at checkpoints. A crash keeps the file
// consistent and loses at most the last moments' rows and settings. Fails only with the
// database's error, which leaves the connection as it was.
DbResult<void> use_write_ahead_log(Database& db);

// Inserts one position and prunes the table to its newest rows; the prune runs only after a
// successful insert.
DbResult<void> insert_position(Database& db, std::string_view map_id, double x, double y,
                               const std::optional<std::string>& floor, uint64_t at_ms);

DbResult<std::vector<HeatmapPoint>> query_heatmap_points(Database& db, std::string_view map_id, uint64_t since_ms);
DbResult<void> clear_positions(Database& db);

// Where a range begins, given the current time and the stored wipe start.
uint64_t heatmap_range_start(HeatmapRange range, int64_t now_ms, std::optional<uint64_t> wipe_started_at_ms);

}  // namespace va
