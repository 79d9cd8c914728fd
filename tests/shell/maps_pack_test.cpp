// A map pack signed with a test key, chosen by the start-up rule from the pointer in the data
// folder, then listed and read from the main window's page through the real shell and commands.
#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "build_settings.hpp"
#include "lib/dispatch.hpp"
#include "maps_pack/pack.hpp"
#include "maps_pack/pack_fixture.hpp"
#include "shell/shell_harness.hpp"

namespace va {
namespace {

using ojson = nlohmann::ordered_json;

TEST(MapsPackShell, ThePageListsAndReadsTheChosenPack) {
  if (!test::have_display()) GTEST_SKIP() << "needs an X display";
  test::ShellHarness h;
  test::PackFixture pack;
  pack.files.erase("harbor/map.json");
  pack.files.erase("harbor/map.svg");
  pack.files["customs/map.json"] = R"({"id":"customs","logIds":["bigmap"],"rotation":180,"bounds":[[0,0],[1,1]]})";
  const auto maps_pack = h.home() / "data" / build::identifier / "maps-pack";
  pack.write_to(maps_pack / "v" / pack.version);
  test::PackFixture::write(maps_pack / "current", pack.version);

  h.use_table(build_command_table());
  h.on_setup = [&](AppHandle& app) {
    auto holder = std::make_shared<maps_pack::InstalledMapsPackHolder>();
    holder->pack = maps_pack::choose_installed_pack(maps_pack::maps_pack_dir(app), test::test_key().public_key_text(),
                                                    build::version, maps_pack::builtin_maps_time());
    EXPECT_TRUE(holder->pack);
    app.registry().manage(holder);
  };
  h.add({"main", R"JS(
    return { info: await call("maps_pack_info"), map: await call("maps_pack_read", { path: "customs/map.json" }),
             missing: await call("maps_pack_read", { path: "Customs/map.json" }) };)JS",
         [&](const ojson& r) {
           EXPECT_EQ(r["info"]["ok"]["version"], "2027.1");
           EXPECT_EQ(r["info"]["ok"]["files"],
                     ojson::array({"ATTRIBUTION.md", "customs/map.json", "index.json"}));
           EXPECT_EQ(r["map"]["ok"], pack.files.at("customs/map.json"));
           EXPECT_EQ(r["missing"]["err"], "not_in_pack");
         }});
  EXPECT_EQ(h.run(), 0);
}

}  // namespace
}  // namespace va
