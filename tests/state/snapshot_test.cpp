// Projection of positions onto the map drawing, the snapshot built from the live state, its JSON
// form and its equality.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "state/snapshot.hpp"

namespace va {
namespace {

// Only the position is set. The rotation fields keep their defaults, which the heading test below
// treats as a yaw of 0.
ScreenshotFix fix_at(double x, double y, double z) {
  ScreenshotFix f;
  f.x = x;
  f.y = y;
  f.z = z;
  return f;
}

// Bounds span -10 to 10 on both axes. Each test changes the fields it needs.
MapJson map_with(double rotation) {
  MapJson m;
  m.id = "customs";
  m.rotation = rotation;
  m.bounds = {{{-10, -10}, {10, 10}}};
  return m;
}

// The expected values fit map_x = x·cos θ − z·sin θ and map_y = x·sin θ + z·cos θ. At 90° the game
// x axis lands on map y and game z on negative map x. map_x is the exact double cos(π/2), about
// 6.12e-17, rather than a rounded zero.
TEST(Projection, RotationTurnsGameAxesOntoTheDrawing) {
  MapJson m = map_with(90);
  auto a = project_fix(fix_at(1, 0, 0), &m, 5);
  EXPECT_EQ(a.map_x, 6.123233995736766e-17);
  EXPECT_EQ(a.map_y, 1);
  auto b = project_fix(fix_at(0, 0, 1), &m, 5);
  EXPECT_EQ(b.map_x, -1);
  EXPECT_NEAR(b.map_y, 6.1e-17, 1e-18);
  // Without a map, x becomes map_x and z becomes map_y unchanged. There is no floor and no bounds
  // check.
  auto none = project_fix(fix_at(3, 1, 4), nullptr, 5);
  EXPECT_EQ(none.map_x, 3);
  EXPECT_EQ(none.map_y, 4);
  EXPECT_FALSE(none.floor);
  EXPECT_FALSE(none.outside_bounds);
}

// With a yaw of 0, the heading is the rotation negated and brought into [0, 360). So 90 gives 270,
// while -90 and 270 both give 90.
TEST(Projection, HeadingFromIdentityQuaternion) {
  const std::pair<double, double> cases[] = {{0, 0}, {90, 270}, {180, 180}, {-90, 90}, {270, 90}};
  for (auto [rotation, heading] : cases) {
    MapJson m = map_with(rotation);
    auto p = project_fix(fix_at(0, 0, 0), &m, 0);
    EXPECT_EQ(p.game_yaw, 0) << rotation;
    EXPECT_EQ(p.heading, heading) << rotation;
  }
}

// Results fall in [0, 360). -360 comes back as negative zero, which still compares equal to 0. A
// tiny negative input gives 0, not a value just under 360. NaN passes through.
TEST(Projection, NormalizeDegrees) {
  EXPECT_EQ(normalize_degrees(-90), 270);
  EXPECT_EQ(normalize_degrees(450), 90);
  EXPECT_EQ(normalize_degrees(720), 0);
  double negative_zero = normalize_degrees(-360);
  EXPECT_EQ(negative_zero, 0);
  EXPECT_TRUE(std::signbit(negative_zero));
  EXPECT_EQ(normalize_degrees(-0.00000000000001), 0);
  EXPECT_TRUE(std::isnan(normalize_degrees(std::nan(""))));
}

// Bands: "floor-2nd" covers [5, 10) but only inside its area from (0,0) to (2,2). "upper" covers
// [10, 20) and "ground" covers [-1000, 5).
TEST(Projection, FloorsBandsAreasAndBounds) {
  MapJson m = map_with(0);
  m.floors = {{"floor-2nd", 5, 10, {{{{0, 0}, {2, 2}}}}}, {"upper", 10, 20, {}}, {"ground", -1000, 5, {}}};
  // The upper border of a band is excluded; an area's border is included.
  EXPECT_EQ(project_fix(fix_at(1, 10, 1), &m, 0).floor, "upper");
  // (2, 2) is the area's corner, so it still counts as inside the area.
  EXPECT_EQ(project_fix(fix_at(2, 5, 2), &m, 0).floor, "floor-2nd");
  EXPECT_EQ(project_fix(fix_at(3, 5, 3), &m, 0).floor, std::nullopt);  // outside the area, no later band
  EXPECT_EQ(project_fix(fix_at(3, 4.9, 3), &m, 0).floor, "ground");
  // The bounds have a small tolerance: 0.0000005 past the edge is inside, 0.000002 past it is
  // outside.
  EXPECT_FALSE(project_fix(fix_at(10.0000005, 0, 0), &m, 0).outside_bounds);
  EXPECT_TRUE(project_fix(fix_at(10.000002, 0, 0), &m, 0).outside_bounds);
  // The floor is chosen whether or not the point is inside the bounds.
  auto far = project_fix(fix_at(50, 0, 50), &m, 0);
  EXPECT_TRUE(far.outside_bounds);
  EXPECT_EQ(far.floor, "ground");
}

TEST(Snapshot, RaidMinutes) {
  // The variant id is compared without regard to case: both spellings give 25, while plain factory
  // gives 20.
  EXPECT_EQ(raid_length_minutes("factory", std::string("factory4_night")), 25u);
  EXPECT_EQ(raid_length_minutes("factory", std::string("FACTORY4_NIGHT")), 25u);
  EXPECT_EQ(raid_length_minutes("factory", std::nullopt), 20u);
  EXPECT_EQ(raid_length_minutes("ground-zero", std::nullopt), 30u);
  EXPECT_EQ(raid_length_minutes("bigmap", std::nullopt), std::nullopt);
}

// Both maps have rotation 180, and only customs has a drawing. The second map lets tests switch
// the current map away from the fix's map.
LiveState live_with_customs() {
  LiveState live;
  MapJson customs = map_with(180);
  customs.drawing = true;
  MapJson woods = map_with(180);
  woods.id = "woods";
  live.catalog = {customs, woods};
  return live;
}

TEST(Snapshot, FixIsShownOnlyOnTheMapItWasTakenOn) {
  LiveState live = live_with_customs();
  live.map_id = "customs";
  live.last_fix = fix_at(1, 2, 3);
  live.fix_map_id = "customs";
  live.fix_received_at_ms = 42;
  auto s = build_state_snapshot(live);
  ASSERT_TRUE(s.last_fix);
  EXPECT_TRUE(s.has_drawing);
  EXPECT_EQ(s.last_fix->received_at_ms, 42u);
  live.map_id = "woods";
  // The fix stays in the live state while another map is current. It is only hidden, so switching
  // back shows it again.
  EXPECT_FALSE(build_state_snapshot(live).last_fix);
  live.map_id = "customs";
  EXPECT_TRUE(build_state_snapshot(live).last_fix);
}

TEST(Snapshot, RaidFieldsOnlyInRaid) {
  LiveState live = live_with_customs();
  live.map_id = "customs";
  live.raid_started_at_ms = 1000;
  live.phase = RaidPhase::Matching;
  auto matching = build_state_snapshot(live);
  // The start time is already set, but outside InRaid both raid fields stay empty.
  EXPECT_FALSE(matching.raid_started_at_ms);
  EXPECT_FALSE(matching.raid_minutes);
  live.phase = RaidPhase::InRaid;
  auto raid = build_state_snapshot(live);
  EXPECT_EQ(raid.raid_started_at_ms, 1000u);
  EXPECT_EQ(raid.raid_minutes, 35u);
}

TEST(Snapshot, JsonKeysInOrderWithNulls) {
  LiveState live = live_with_customs();
  live.map_id = "customs";
  live.last_fix = fix_at(std::nan(""), 0, 0);
  live.fix_map_id = "customs";
  auto s = build_state_snapshot(live);
  std::string text = state_snapshot_json(s);
  // Key order is fixed, and the NaN x coordinate is written as null rather than as an invalid JSON
  // number.
  EXPECT_EQ(text.rfind(R"({"phase":"Menu","map_id":"customs","map_from_log":false,"has_drawing":true,"pve":null,)"
                       R"("last_fix":{"map_x":null,"map_y":)",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find(R"("game_x":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("screenshots_watching":false,"logs_watching":false,"raid_started_at_ms":null,"raid_minutes":null})"),
            std::string::npos)
      << text;
  // A NaN coordinate makes a snapshot unequal even to itself.
  EXPECT_FALSE(state_snapshot_eq(s, s));
  // A default snapshot: phase Menu, and every optional field null or false.
  StateSnapshot empty;
  EXPECT_TRUE(state_snapshot_eq(empty, empty));
  EXPECT_EQ(state_snapshot_json(empty),
            R"({"phase":"Menu","map_id":null,"map_from_log":false,"has_drawing":false,"pve":null,"last_fix":null,)"
            R"("screenshots_watching":false,"logs_watching":false,"raid_started_at_ms":null,"raid_minutes":null})");
}

TEST(Snapshot, JsonNumbersReadBackToTheSameValues) {
  LiveState live = live_with_customs();
  live.map_id = "customs";
  live.last_fix = fix_at(123.45, 6.7, -89.1);
  live.last_fix->qx = 0.1;
  live.last_fix->qy = 0.2;
  live.last_fix->qz = 0.3;
  live.last_fix->qw = 0.9;
  live.fix_map_id = "customs";
  auto s = build_state_snapshot(live);
  auto j = nlohmann::json::parse(state_snapshot_json(s));
  // Exact equality after parsing: the writer emits enough digits for each double to read back
  // unchanged.
  EXPECT_EQ(j["last_fix"]["map_x"].get<double>(), s.last_fix->map_x);
  EXPECT_EQ(j["last_fix"]["heading"].get<double>(), s.last_fix->heading);
  EXPECT_EQ(j["last_fix"]["game_z"].get<double>(), -89.1);
}

}  // namespace
}  // namespace va
