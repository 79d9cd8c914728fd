// The live-tracking steps of start-up: the catalogue's failure line, and the settings update path
// wired to the watchers and the phase-notification guard.
#include <gtest/gtest.h>

#include <functional>

#include "maps_pack/pack_fixture.hpp"
#include "platform/file_watcher.hpp"
#include "settings/log_capture.hpp"
#include "settings/store.hpp"
#include "settings/update.hpp"
#include "state/startup.hpp"

namespace va {
namespace {

namespace fs = std::filesystem;

TEST(StateStartup, CatalogueFailureIsLoggedAndLeavesThoseMapsOut) {
  test::LogCapture log;
  test::TempDir dir;
  fs::create_directories(dir / "maps" / "woods");
  test::write_file(dir / "maps" / "woods" / "map.json", R"({"id":"woods","bounds":[[0,0],[1,1]]})");
  // The only map lacks `rotation`, so nothing loads. One error line names the file relative to the
  // maps folder, together with the missing field.
  auto maps = load_startup_map_catalog(dir.path(), std::nullopt);
  EXPECT_TRUE(maps.empty());
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "ERROR harita kataloğu yüklenemedi: woods/map.json çözümlenemedi: missing field `rotation`");
  auto builtin = load_startup_map_catalog(fs::path(VA_SOURCE_DIR) / "resources", std::nullopt);
  // The maps shipped with the sources load to thirteen entries.
  EXPECT_EQ(builtin.size(), 13u);
}

// A signed pack that lists two maps: harbor, new, and woods, which replaces the built-in one.
test::PackFixture two_map_pack() {
  test::PackFixture pack;
  // Only woods is replaced here, with rotation 90 so the pack's version can be told apart from the
  // built-in one. The harbor entry comes from the fixture itself.
  pack.files["woods/map.json"] = R"({"id":"woods","rotation":90,"bounds":[[-5,-5],[5,5]]})";
  return pack;
}

// Returns null when no map has that id.
const MapJson* find_map(const std::vector<MapJson>& maps, std::string_view id) { return find_catalog_map(maps, id); }

TEST(StateStartup, OnlyTheMapsThePackManifestListsReachTheCatalogue) {
  const fs::path resources = fs::path(VA_SOURCE_DIR) / "resources";
  const auto builtin = load_startup_map_catalog(resources, std::nullopt);
  ASSERT_TRUE(find_map(builtin, "customs"));
  const double builtin_customs_rotation = find_map(builtin, "customs")->rotation;

  test::TempDir dir;
  const fs::path folder = dir / "v" / "2027.1";
  const auto fixture = two_map_pack();
  fixture.write_to(folder);
  // Unlisted folders: a planted map with a built-in id, and one that does not parse.
  test::PackFixture::write(folder / "evil" / "map.json",
                           R"({"id":"customs","rotation":123,"bounds":[[0,0],[1,1]]})");
  test::PackFixture::write(folder / "broken" / "map.json", "{");
  // Verification succeeds even though the unlisted folders were written first, so files outside
  // the manifest do not affect it.
  auto pack = maps_pack::verify_installed_pack(folder, test::test_key().public_key_text(), "1.1.2");
  ASSERT_TRUE(pack) << pack.error();

  test::LogCapture log;
  auto maps = load_startup_map_catalog(resources, *pack);
  // Not even the unparsable unlisted folder produces a log line, so unlisted folders are not read.
  EXPECT_TRUE(log.lines().empty());
  // One more than built-in, since harbor is added and woods replaces an existing id.
  EXPECT_EQ(maps.size(), builtin.size() + 1);
  ASSERT_TRUE(find_map(maps, "customs"));
  EXPECT_EQ(find_map(maps, "customs")->rotation, builtin_customs_rotation) << "the unsigned map stays out";
  ASSERT_TRUE(find_map(maps, "harbor"));
  ASSERT_TRUE(find_map(maps, "woods"));
  EXPECT_EQ(find_map(maps, "woods")->rotation, 90);
}

// Each case changes the pack after it was verified. Loading with the earlier verified pack still
// checks every file's hash as it is read. Harbor is left out with one error line, while woods
// keeps its pack version.
TEST(StateStartup, AListedPackMapThatFailsLeavesTheOtherMapsInPlace) {
  const fs::path resources = fs::path(VA_SOURCE_DIR) / "resources";
  const auto builtin = load_startup_map_catalog(resources, std::nullopt);
  struct Case {
    const char* name;
    std::function<void(const fs::path& folder, const test::PackFixture& fixture)> change;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"a link to a copy of the same bytes",
       [](const fs::path& f, const test::PackFixture& p) {
         // The link's target holds the same bytes as the signed file, yet the result is still
         // hash_mismatch.
         test::PackFixture::write(f.parent_path() / "outside.json", p.files.at("harbor/map.json"));
         fs::remove(f / "harbor" / "map.json");
         fs::create_symlink(f.parent_path() / "outside.json", f / "harbor" / "map.json");
       },
       "ERROR harita kataloğu yüklenemedi: harbor/map.json okunamadı: hash_mismatch"},
      {"the map folder a link to a copy",
       [](const fs::path& f, const test::PackFixture&) {
         fs::rename(f / "harbor", f.parent_path() / "harbor-copy");
         fs::create_directory_symlink(f.parent_path() / "harbor-copy", f / "harbor");
       },
       "ERROR harita kataloğu yüklenemedi: harbor/map.json okunamadı: hash_mismatch"},
      {"changed after the check",
       [](const fs::path& f, const test::PackFixture& p) {
         std::string changed = p.files.at("harbor/map.json");
         changed[changed.find("harbor_preset")] = 'H';
         test::PackFixture::write(f / "harbor" / "map.json", changed);
       },
       "ERROR harita kataloğu yüklenemedi: harbor/map.json okunamadı: hash_mismatch"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const fs::path folder = dir / "pack";
    const auto fixture = two_map_pack();
    fixture.write_to(folder);
    auto pack = maps_pack::verify_installed_pack(folder, test::test_key().public_key_text(), "1.1.2");
    ASSERT_TRUE(pack) << pack.error();
    c.change(folder, fixture);
    // The check of the pack folder refuses it the same way.
    auto again = maps_pack::verify_installed_pack(folder, test::test_key().public_key_text(), "1.1.2");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "hash_mismatch");
    test::LogCapture log;
    auto maps = load_startup_map_catalog(resources, *pack);
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    EXPECT_FALSE(find_map(maps, "harbor"));
    ASSERT_TRUE(find_map(maps, "woods"));
    EXPECT_EQ(find_map(maps, "woods")->rotation, 90);
    // Equal to the built-in count: harbor is lost and woods only replaces an existing entry.
    EXPECT_EQ(maps.size(), builtin.size());
  }
  // A listed, signed map that does not parse: that map alone is left out, the built-in one of the
  // same id stays.
  test::TempDir dir;
  auto fixture = two_map_pack();
  // A listed and signed file without `rotation`: it passes the signature check but fails to parse.
  fixture.files["woods/map.json"] = R"({"id":"woods"})";
  fixture.write_to(dir / "pack");
  auto pack = maps_pack::verify_installed_pack(dir / "pack", test::test_key().public_key_text(), "1.1.2");
  ASSERT_TRUE(pack) << pack.error();
  test::LogCapture log;
  auto maps = load_startup_map_catalog(resources, *pack);
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "ERROR harita kataloğu yüklenemedi: woods/map.json çözümlenemedi: missing field `rotation`"});
  EXPECT_TRUE(find_map(maps, "harbor"));
  ASSERT_TRUE(find_map(maps, "woods"));
  // The built-in woods stays in place of the failed pack copy.
  EXPECT_EQ(find_map(maps, "woods")->rotation, find_map(builtin, "woods")->rotation);
}

// update_settings must reach the running watchers through hooks registered by start_watchers. The
// cell's screenshot watcher moves from folder a to folder b without any direct call.
TEST(StateStartup, SettingsChangesReachTheWatchersAndTheGuard) {
  test::TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  AppHandle app;
  auto db = std::make_shared<AppDb>();
  // The settings database lives in the temporary folder and is managed in the registry, so
  // update_settings can store the change.
  db->conn = std::move(*create_settings_schema((dir / "velgan-atlas.db").string()));
  app.registry().manage(db);
  install_watcher_platform(inotify_folder_watcher_factory(), nullptr);
  auto [tx, rx] = make_channel<StateMsg>();
  StateSetup s;
  s.state_sender = tx;
  Settings settings;
  settings.screenshots_dir = dir / "a";
  auto cell = start_watchers(app, s, settings);
  {
    // The cell is shared with the settings hooks, so its watcher set is read only under cell->mu.
    std::lock_guard lk(cell->mu);
    ASSERT_TRUE(cell->set.screenshots);
    EXPECT_EQ(cell->set.screenshots->folder, dir / "a");
  }
  auto stored = update_settings(app, [&](const Settings& current) {
    Settings next = clone_settings(current);
    next.screenshots_dir = dir / "b";
    return next;
  });
  ASSERT_TRUE(stored);
  {
    std::lock_guard lk(cell->mu);
    ASSERT_TRUE(cell->set.screenshots);
    EXPECT_EQ(cell->set.screenshots->folder, dir / "b");
  }
  register_phase_notify_state(app, 5);
  // The stamp hook writes its argument into the guard's since_ms, as the next check shows.
  settings_hooks(app)->phase_notify_stamp()(777);
  auto guard = app.registry().try_get<PhaseNotifyState>();
  EXPECT_EQ(guard->since_ms, 777u);

  // The lock is held across restart_watchers, because the hooks may touch the same set.
  std::lock_guard lk(cell->mu);
  Settings none;
  // Cleared so the empty settings cannot fall back to a default folder, which leaves no screenshot
  // watcher at all.
  cell->set.services.default_screenshots_dir = nullptr;
  restart_watchers(cell->set, none);
  EXPECT_FALSE(cell->set.screenshots);
}

}  // namespace
}  // namespace va
