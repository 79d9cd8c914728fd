// The shared table of game points and their map coordinates: the pages' map projection is checked
// against the same file, so the marker a page draws and the fix the native side publishes agree.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "state/snapshot.hpp"

namespace va {
namespace {

TEST(ProjectionTable, NativeFixesLandWhereThePagesDrawThem) {
  std::ifstream in(std::string(VA_SOURCE_DIR) + "/tests/data/map_projection.json");
  ASSERT_TRUE(in.good());
  auto table = nlohmann::json::parse(in);
  ASSERT_FALSE(table.at("cases").empty());
  for (const auto& c : table.at("cases")) {
    MapJson m;
    m.id = "table";
    m.rotation = c.at("rotation").get<double>();
    m.bounds = {{{-10000, -10000}, {10000, 10000}}};
    ScreenshotFix fix;
    fix.x = c.at("game")[0].get<double>();
    fix.y = c.at("game")[1].get<double>();
    fix.z = c.at("game")[2].get<double>();
    auto p = project_fix(fix, &m, 1);
    std::string name = c.at("name").get<std::string>();
    EXPECT_NEAR(p.map_x, c.at("map")[0].get<double>(), 1e-9) << name;
    EXPECT_NEAR(p.map_y, c.at("map")[1].get<double>(), 1e-9) << name;
    EXPECT_EQ(p.game_x, fix.x) << name;
    EXPECT_EQ(p.game_z, fix.z) << name;
    EXPECT_FALSE(p.outside_bounds) << name;
  }
}

}  // namespace
}  // namespace va
