#include "state/positions.hpp"

#include <limits>

namespace va {

std::optional<HeatmapRange> heatmap_range_from(std::string_view text) {
  if (text == "week") return HeatmapRange::Week;
  if (text == "wipe") return HeatmapRange::Wipe;
  if (text == "all") return HeatmapRange::All;
  return std::nullopt;
}

namespace {
int64_t clamp_signed(uint64_t v) {
  return v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                         : static_cast<int64_t>(v);
}
}  // namespace

DbResult<void> use_write_ahead_log(Database& db) {
  // An in-memory database keeps its own journal; the statement then simply reports "memory".
  if (auto r = db.exec("PRAGMA journal_mode=WAL"); !r) return r;
  return db.exec("PRAGMA synchronous=NORMAL");
}

DbResult<void> insert_position(Database& db, std::string_view map_id, double x, double y,
                               const std::optional<std::string>& floor, uint64_t at_ms) {
  auto ins = db.prepare("INSERT INTO positions (map_id, x, y, floor, at_ms) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!ins) return tl::unexpected(ins.error());
  ins->bind(1, map_id).bind(2, x).bind(3, y);
  if (floor) ins->bind(4, std::string_view(*floor));
  else ins->bind_null(4);
  ins->bind(5, clamp_signed(at_ms));
  if (auto r = ins->run(); !r) return r;
  // Ids only ever grow by one per row and rows leave only from the bottom (or all at once), so
  // the newest rows are exactly those within the last kPositionsKeepRows ids. Deleting by id
  // range walks the index for the few rows it removes instead of stepping over every kept row,
  // which keeps each insert cheap however full the table is.
  int64_t newest = db.last_insert_rowid();
  auto prune = db.prepare("DELETE FROM positions WHERE id <= ?1");
  if (!prune) return tl::unexpected(prune.error());
  prune->bind(1, newest - kPositionsKeepRows);
  return prune->run();
}

DbResult<std::vector<HeatmapPoint>> query_heatmap_points(Database& db, std::string_view map_id, uint64_t since_ms) {
  auto st = db.prepare("SELECT x, y, floor FROM positions WHERE map_id = ?1 AND at_ms >= ?2 ORDER BY id");
  if (!st) return tl::unexpected(st.error());
  st->bind(1, map_id).bind(2, clamp_signed(since_ms));
  std::vector<HeatmapPoint> out;
  for (;;) {
    auto row = st->step();
    if (!row) return tl::unexpected(row.error());
    if (!*row) break;
    HeatmapPoint p;
    p.x = st->column_double(0);
    p.y = st->column_double(1);
    if (!st->column_is_null(2)) p.floor = st->column_text(2);
    out.push_back(std::move(p));
  }
  return out;
}

DbResult<void> clear_positions(Database& db) { return db.exec("DELETE FROM positions"); }

uint64_t heatmap_range_start(HeatmapRange range, int64_t now_ms, std::optional<uint64_t> wipe_started_at_ms) {
  switch (range) {
    case HeatmapRange::Week: {
      uint64_t now = now_ms < 0 ? 0 : static_cast<uint64_t>(now_ms);
      return now < kHeatmapWeekMs ? 0 : now - kHeatmapWeekMs;
    }
    case HeatmapRange::Wipe: return wipe_started_at_ms.value_or(0);
    case HeatmapRange::All: return 0;
  }
  return 0;
}

}  // namespace va
