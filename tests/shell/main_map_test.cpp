// The main window's map tab in the real shell with the real start-up hook and commands: with the
// settings of a finished first run, a customs scene in the game's log and a screenshot at the game
// origin, the tab shows our customs drawing with the player marker.
#include <fstream>

#include "app/setup.hpp"
#include "data/commands.hpp"
#include "data/scheduler.hpp"
#include "platform/file_watcher.hpp"
#include "quests/commands.hpp"
#include "settings/commands.hpp"
#include "settings/store.hpp"
#include "shell/picture_check.hpp"
#include "shell_harness.hpp"
#include "state/commands.hpp"
#include "support/game_log_writer.hpp"
#include "support/own_display.hpp"

// X11 last: its macros (None, Status, Bool) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
// Last: X11 defines names that clash with our headers.
#include "x_process.hpp"

namespace va {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;
using test::ShellHarness;
using test::Step;



TEST(MainMap, ACustomsRaidAndAScreenshotShowThePlayerOnOurDrawing) {
  // Pictures are taken on a display of the test's own, so no window of another test covers ours.
  test::OwnDisplay display;
  if (!display.ok()) GTEST_SKIP() << "needs Xvfb and openbox";
  setenv("DISPLAY", display.name().c_str(), 1);
  ShellHarness h({"main"});
  // Threads started by the start-up hook are detached and outlive the test, as in the program.
  auto* dir = new test::TempDir();
  const fs::path data = dir->path() / "data";
  va::testing::GameLogWriter game(dir->path() / "Logs");
  const fs::path session = game.session("log_1");
  va::testing::GameLogWriter::append(session / "application_000.log", "");
  const fs::path shots = dir->path() / "Screenshots";
  fs::create_directories(shots);
  {
    auto db = create_settings_schema((data / "velgan-atlas.db").string());
    ASSERT_TRUE(db);
    Settings settings;
    settings.language = "en";
    settings.first_run_done = true;
    settings.logs_dir = game.logs();
    settings.screenshots_dir = shots;
    ASSERT_TRUE(store_settings(*db, settings));
  }
  register_settings_commands(h.table());
  register_state_commands(h.table());
  register_data_commands(h.table());
  register_refresh_commands(h.table());
  quests::register_quest_commands(h.table());
  h.on_setup = [&](AppHandle& app) {
    app.set_paths(AppPaths{data, dir->path() / "logs", fs::path(VA_SOURCE_DIR) / "resources"});
    install_watcher_platform(inotify_folder_watcher_factory(), nullptr);
    ASSERT_TRUE(setup(app));
  };

  h.add({"main", R"JS(
    for (let i = 0; i < 200 && !document.querySelector('[role="tablist"]'); ++i) await new Promise((r) => setTimeout(r, 50));
    return document.querySelector('[role="tablist"]') !== null;)JS",
         [&](const ojson& r) {
           EXPECT_EQ(r, true);
           va::testing::GameLogWriter::append(
               session / "application_000.log",
               va::testing::app_line("2024-05-01 12:00:01.000 +03:00", "scene preset path:maps/customs_preset"));
         }});
  h.add({"main", R"JS(
    for (let i = 0; i < 200 && !document.querySelector(".vld-viewer--drawn svg.vld-drawing"); ++i) await new Promise((r) => setTimeout(r, 50));
    return document.querySelector(".vld-viewer--drawn svg.vld-drawing") !== null;)JS",
         [&](const ojson& r) {
           EXPECT_EQ(r, true);
           std::ofstream(shots / "2024-05-01[12-00]_0.0, 0.0, 0.0_0, 0, 0, 1.png", std::ios::binary) << "\x89PNG";
         }});
  h.add({"main", R"JS(
    for (let i = 0; i < 200 && !document.querySelector(".vld-viewer .vld-player"); ++i) await new Promise((r) => setTimeout(r, 50));
    await new Promise((r) => setTimeout(r, 800));
    const viewer = document.querySelector(".vld-viewer");
    return { player: document.querySelector(".vld-viewer .vld-player") !== null,
             map: viewer?.querySelector(".vld-map")?.getAttribute("aria-label") ?? null,
             markers: document.querySelectorAll(".vld-viewer .vld-mk").length,
             error: document.querySelector(".vld-notready--error") !== null };)JS",
         [&](const ojson& r) {
           EXPECT_EQ(r["player"], true);
           EXPECT_EQ(r["map"], "Map of Customs");
           EXPECT_GT(r["markers"].get<int>(), 10);
           EXPECT_EQ(r["error"], false);
           EXPECT_TRUE(test::save_own_window_x11("Velgan Atlas", fs::path(VA_SOURCE_DIR) / "test-artifacts" / "main-map-customs.png"));
           EXPECT_TRUE(test::holds_a_drawn_window(fs::path(VA_SOURCE_DIR) / "test-artifacts" / "main-map-customs.png"));
         }});
  EXPECT_EQ(h.run(), 0);
}

}  // namespace
}  // namespace va
