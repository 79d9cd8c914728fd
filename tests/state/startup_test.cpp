// The live-tracking steps of start-up: the catalogue's failure line, and the settings update path
// wired to the watchers and the phase-notification guard.
#include <gtest/gtest.h>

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
  auto maps = load_startup_map_catalog(dir.path(), std::nullopt);
  EXPECT_TRUE(maps.empty());
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "ERROR harita kataloğu yüklenemedi: woods/map.json çözümlenemedi: missing field `rotation`");
  auto builtin = load_startup_map_catalog(fs::path(VA_SOURCE_DIR) / "resources", std::nullopt);
  EXPECT_EQ(builtin.size(), 13u);
}

TEST(StateStartup, SettingsChangesReachTheWatchersAndTheGuard) {
  test::TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  AppHandle app;
  auto db = std::make_shared<AppDb>();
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
  settings_hooks(app)->phase_notify_stamp()(777);
  auto guard = app.registry().try_get<PhaseNotifyState>();
  EXPECT_EQ(guard->since_ms, 777u);

  std::lock_guard lk(cell->mu);
  Settings none;
  cell->set.services.default_screenshots_dir = nullptr;
  restart_watchers(cell->set, none);
  EXPECT_FALSE(cell->set.screenshots);
}

}  // namespace
}  // namespace va
