// The live-state commands through the command table, as the dispatcher runs them.
#include <gtest/gtest.h>

#include "data/update_gate.hpp"
#include "lib/clock.hpp"
#include "state/commands.hpp"
#include "state/positions.hpp"
#include "state/state_fixture.hpp"

namespace va {
namespace {

using test::StateFixture;

// Each test builds its own table and registers the state commands into it, so no registration is
// shared between tests.
struct Commands {
  CommandTable table;
  Commands() { register_state_commands(table); }
  // Runs the command's sync handler directly with the app and the arguments, the way the
  // dispatcher would. The reply converts to true on success and carries error() on failure.
  // Arguments default to an empty JSON object.
  CommandReply call(AppHandle& app, const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    return table.find(name)->sync(app, args);
  }
};

// Registered as the app's UpdateRequirement, it reports every check as needing an update, so the
// commands take their update-required path.
class AlwaysUpdate final : public UpdateRequirement {
 public:
  bool update_required() const override { return true; }
};

// The fixture's only map is "woods", with bounds from -1,-1 to 1,1, so "woods" is the only id that
// select_map accepts.
std::vector<MapJson> catalog() {
  MapJson woods;
  woods.id = "woods";
  woods.rotation = 180;
  woods.bounds = {{{-1, -1}, {1, 1}}};
  return {woods};
}

TEST(StateCommands, GetStateAndSelectMap) {
  StateFixture f(catalog());
  Commands c;
  auto state = c.call(f.app, "get_state");
  ASSERT_TRUE(state);
  // A fresh fixture answers with the JSON of a default-constructed snapshot.
  EXPECT_EQ(state->dump(), state_snapshot_json(StateSnapshot{}));
  auto chosen = c.call(f.app, "select_map", {{"id", "woods"}});
  ASSERT_TRUE(chosen);
  EXPECT_EQ((*chosen)["map_id"], "woods");
  // A successful selection sends one Refresh message to the worker's inbox; try_recv takes it off,
  // so the later empty-inbox check only sees what came after.
  EXPECT_TRUE(std::holds_alternative<state_msg::Refresh>(*f.command_inbox.try_recv()));
  // Unknown id: unchanged, nothing sent.
  auto unknown = c.call(f.app, "select_map", {{"id", "nowhere"}});
  ASSERT_TRUE(unknown);
  EXPECT_EQ((*unknown)["map_id"], "woods");
  EXPECT_FALSE(f.command_inbox.try_recv());
  // Without `id`, the command table's argument check refuses the call; a number in place of a
  // string is refused too.
  auto missing = c.call(f.app, "select_map", nlohmann::json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "invalid args `id` for command `select_map`: command select_map missing required key id");
  EXPECT_FALSE(c.call(f.app, "select_map", {{"id", 5}}));
}

TEST(StateCommands, SelectMapWhileAnUpdateIsRequiredAnswersTheCurrentState) {
  StateFixture f(catalog());
  f.app.registry().manage<UpdateRequirement>(std::make_shared<AlwaysUpdate>());
  Commands c;
  auto reply = c.call(f.app, "select_map", {{"id", "woods"}});
  ASSERT_TRUE(reply);
  // The update rule keeps the selection from happening: the reply shows the current state, where
  // no map is chosen yet, and nothing reaches the worker.
  EXPECT_TRUE((*reply)["map_id"].is_null());
  EXPECT_FALSE(f.command_inbox.try_recv());
  auto points = c.call(f.app, "heatmap_points", {{"map_id", "woods"}, {"range", "all"}});
  ASSERT_FALSE(points);
  EXPECT_EQ(points.error(), "update_required");
  // A range outside the three is refused before the update rule.
  auto month = c.call(f.app, "heatmap_points", {{"map_id", "woods"}, {"range", "month"}});
  ASSERT_FALSE(month);
  EXPECT_EQ(month.error().rfind("invalid args `range` for command `heatmap_points`: ", 0), 0u);
}

TEST(StateCommands, HeatmapRangesAndClear) {
  StateFixture f(catalog());
  Commands c;
  // Three positions: one ten days old, one a minute after the week's start, and one under "Woods".
  // The full history for "woods" returns only the first two, so map ids are matched with their
  // case.
  uint64_t now = static_cast<uint64_t>(system_now_ms());
  uint64_t week_start = now - kHeatmapWeekMs;
  {
    std::lock_guard lk(f.db->mu);
    ASSERT_TRUE(insert_position(f.db->conn, "woods", 1, 1, std::nullopt, now - 10 * 86400000ull));
    ASSERT_TRUE(insert_position(f.db->conn, "woods", 2, 2, std::string("ground"), week_start + 60000));
    ASSERT_TRUE(insert_position(f.db->conn, "Woods", 3, 3, std::nullopt, now));
  }
  auto all = c.call(f.app, "heatmap_points", {{"map_id", "woods"}, {"range", "all"}});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->dump(), R"([{"x":1.0,"y":1.0,"floor":null},{"x":2.0,"y":2.0,"floor":"ground"}])");
  auto wipe = c.call(f.app, "heatmap_points", {{"map_id", "woods"}, {"range", "wipe"}});
  ASSERT_TRUE(wipe);
  EXPECT_EQ(*wipe, *all);  // no stored wipe start counts the whole history
  auto week = c.call(f.app, "heatmap_points", {{"map_id", "woods"}, {"range", "week"}});
  ASSERT_TRUE(week);
  ASSERT_EQ(week->size(), 1u);
  EXPECT_EQ((*week)[0]["x"], 2.0);
  {
    std::lock_guard lk(f.db->mu);
    // A wipe start one day ahead of now leaves no point at or after it.
    ASSERT_TRUE(write_setting_number(f.db->conn, kHeatmapWipeKey, now + 86400000));
  }
  auto future_wipe = c.call(f.app, "heatmap_points", {{"map_id", "woods"}, {"range", "wipe"}});
  ASSERT_TRUE(future_wipe);
  EXPECT_TRUE(future_wipe->empty());
  auto month = c.call(f.app, "heatmap_points", {{"map_id", "woods"}, {"range", "month"}});
  EXPECT_FALSE(month);
  auto cleared = c.call(f.app, "heatmap_clear");
  ASSERT_TRUE(cleared);
  EXPECT_TRUE(cleared->is_null());
  // Asking for "Woods" after the clear shows that the clear also removed rows of a map other than
  // the one asked about.
  auto after = c.call(f.app, "heatmap_points", {{"map_id", "Woods"}, {"range", "all"}});
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->empty());
}

TEST(StateCommands, RangeStartAtTheEdges) {
  // The week starts kHeatmapWeekMs before now, floored at zero: at now 5 it gives 0, and at
  // kHeatmapWeekMs + 7 it gives 7. The wipe range returns the stored start, 99.
  EXPECT_EQ(heatmap_range_start(HeatmapRange::Week, 5, std::nullopt), 0u);
  EXPECT_EQ(heatmap_range_start(HeatmapRange::Week, kHeatmapWeekMs + 7, std::nullopt), 7u);
  EXPECT_EQ(heatmap_range_start(HeatmapRange::Wipe, 5, 99), 99u);
  test::TempDir dir;
  auto db = create_settings_schema((dir.path() / "a.db").string());
  ASSERT_TRUE(db);
  ASSERT_TRUE(insert_position(*db, "woods", 1, 1, std::nullopt, 1000));
  // The start bound is inclusive: a point at 1000 counts from 1000 but not from 1001.
  EXPECT_EQ(query_heatmap_points(*db, "woods", 1000)->size(), 1u);
  EXPECT_EQ(query_heatmap_points(*db, "woods", 1001)->size(), 0u);
}

TEST(StateCommands, WithoutAppStateTheStorageIsUnavailable) {
  // The bare handle has no AppState registered, so both storage commands fail with
  // storage_unavailable.
  AppHandle app;
  Commands c;
  auto points = c.call(app, "heatmap_points", {{"map_id", "woods"}, {"range", "all"}});
  ASSERT_FALSE(points);
  EXPECT_EQ(points.error(), "storage_unavailable");
  auto cleared = c.call(app, "heatmap_clear");
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), "storage_unavailable");
}

}  // namespace
}  // namespace va
