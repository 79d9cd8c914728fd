// The pages' reads of the map pack in use: the listing, one file's text and the failures, with
// and without the remote configuration's demand for a newer version.
#include "maps_pack/commands.hpp"

#include <gtest/gtest.h>

#include "data/update_gate.hpp"
#include "lib/dispatch.hpp"
#include "maps_pack/pack_fixture.hpp"

namespace va::maps_pack {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

// Reports whatever "on" holds, so a test can switch the demand for a newer version on and off in
// the middle of a test.
class Demand final : public UpdateRequirement {
 public:
  bool update_required() const override { return on; }
  bool on = false;
};

struct Fixture {
  explicit Fixture(bool with_pack) {
    // Bytes that are not valid UTF-8, so that reading this file can be seen to fail with not_text.
    pack.files["harbor/markers.json"] = std::string("{\"x\":\"\xff\"}");
    if (with_pack) {
      pack.write_to(dir.path());
      // Verified against app version 1.1.2 with the test key. Without a pack, the holder stays
      // empty.
      auto verified = verify_installed_pack(dir.path(), test::test_key().public_key_text(), "1.1.2");
      EXPECT_TRUE(verified) << verified.error();
      holder->pack = *verified;
    }
    // Both objects are registered with the app, which is where the commands look for the pack and
    // the demand.
    app.registry().manage(holder);
    app.registry().manage(std::static_pointer_cast<UpdateRequirement>(demand));
  }
  CommandReply read(const std::string& path) { return maps_pack_read(app, {{"path", path}}); }

  test::TempDir dir;
  test::PackFixture pack;
  AppHandle app;
  std::shared_ptr<InstalledMapsPackHolder> holder = std::make_shared<InstalledMapsPackHolder>();
  std::shared_ptr<Demand> demand = std::make_shared<Demand>();
};

TEST(MapsPackCommands, WithoutAPack) {
  Fixture f(false);
  EXPECT_EQ(maps_pack_info(f.app, {}), CommandReply(ojson(nullptr)));
  EXPECT_EQ(f.read("index.json"), command_error("no_pack"));
  f.demand->on = true;
  // With the demand on, a map file reports update_required, but index.json still reports no_pack.
  EXPECT_EQ(f.read("customs/map.json"), command_error("update_required"));
  EXPECT_EQ(f.read("index.json"), command_error("no_pack"));
}

TEST(MapsPackCommands, ListsAndReadsThePackInUse) {
  Fixture f(true);
  auto info = maps_pack_info(f.app, {});
  ASSERT_TRUE(info);
  // The listing gives the manifest's file paths in sorted order, without the manifest or its
  // signature.
  EXPECT_EQ(info->dump(), R"({"version":"2027.1","maps_time":1800000000,"files":["ATTRIBUTION.md","harbor/map.json",)"
                          R"("harbor/map.svg","harbor/markers.json","index.json"]})");
  EXPECT_EQ(f.read("harbor/map.json"), CommandReply(ojson(f.pack.files.at("harbor/map.json"))));
  // A path must match a manifest entry exactly: case is not folded and ".." is not resolved.
  EXPECT_EQ(f.read("Harbor/map.json"), command_error("not_in_pack"));
  EXPECT_EQ(f.read("harbor/../index.json"), command_error("not_in_pack"));
  EXPECT_EQ(f.read("harbor/markers.json"), command_error("not_text"));
  // A request without a path member fails.
  EXPECT_FALSE(maps_pack_read(f.app, ojson::object()));

  // Damage after start-up shows per file; the others are still served.
  std::string svg = f.pack.files.at("harbor/map.svg");
  // Each read checks the file's hash again. A same-length change and a longer file both give
  // hash_mismatch.
  svg[1] = 'S';
  test::PackFixture::write(f.dir.path() / "harbor/map.svg", svg);
  EXPECT_EQ(f.read("harbor/map.svg"), command_error("hash_mismatch"));
  test::PackFixture::write(f.dir.path() / "harbor/map.svg", svg + "longer");
  EXPECT_EQ(f.read("harbor/map.svg"), command_error("hash_mismatch"));
  fs::remove(f.dir.path() / "ATTRIBUTION.md");
  // A deleted file gives read_failed, while index.json is still served.
  EXPECT_EQ(f.read("ATTRIBUTION.md"), command_error("read_failed"));
  EXPECT_TRUE(f.read("index.json"));

  // Under the demand for a newer version only the index and the attribution are served.
  f.demand->on = true;
  EXPECT_EQ(f.read("index.json"), CommandReply(ojson(f.pack.files.at("index.json"))));
  EXPECT_EQ(f.read("harbor/map.json"), command_error("update_required"));
  EXPECT_TRUE(maps_pack_info(f.app, {}));
}

}  // namespace
}  // namespace va::maps_pack
