// The minimap page in the real shell with the real start-up hook and commands: with the game's
// logs and screenshots folders in the stored settings, a customs scene in the game's log and a
// screenshot inside customs put the player on the minimap's map. The window is created here the
// way the overlay controller creates it.
#include <fstream>

#include "app/setup.hpp"
#include "platform/file_watcher.hpp"
#include "settings/commands.hpp"
#include "settings/store.hpp"
#include "shell/picture_check.hpp"
#include "shell_harness.hpp"
#include "state/commands.hpp"
#include "support/game_log_writer.hpp"
#include "support/own_display.hpp"

// X11 last: its macros (None, Status, Bool) would clash with the headers above.
#include <X11/Xlib.h>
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

constexpr const char* kTitle = "Velgan Atlas minimap test";


TEST(MinimapPage, ACustomsRaidAndAScreenshotPutThePlayerOnTheMinimap) {
  // Pictures are taken on a display of the test's own, so no window of another test covers ours.
  test::OwnDisplay display;
  if (!display.ok()) GTEST_SKIP() << "needs Xvfb and openbox";
  setenv("DISPLAY", display.name().c_str(), 1);
  ShellHarness h({"main", "minimap"});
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
    settings.logs_dir = game.logs();
    settings.screenshots_dir = shots;
    settings.minimap.enabled = true;
    settings.minimap.locked = false;
    ASSERT_TRUE(store_settings(*db, settings));
  }
  register_settings_commands(h.table());
  register_state_commands(h.table());
  h.on_setup = [&](AppHandle& app) {
    app.set_paths(AppPaths{data, dir->path() / "logs", fs::path(VA_SOURCE_DIR) / "resources"});
    install_watcher_platform(inotify_folder_watcher_factory(), nullptr);
    ASSERT_TRUE(setup(app));
    WindowSpec minimap;
    minimap.label = "minimap";
    minimap.page = "/overlay.html";
    minimap.title = kTitle;
    minimap.width = 320;
    minimap.height = 320;
    minimap.decorations = false;
    minimap.always_on_top = true;
    minimap.skip_taskbar = true;
    minimap.transparent = true;
    minimap.focus = false;
    EXPECT_TRUE(app.registry().try_get<WindowService>()->create_window(minimap));
  };

  h.add({"minimap", R"JS(
    // The page draws at once with the defaults (locked) and again when the stored settings arrive.
    for (let i = 0; i < 200 && !document.querySelector(".va-minimap__note--unlocked"); ++i) await new Promise((r) => setTimeout(r, 50));
    return { empty: document.querySelector(".va-minimap__empty")?.textContent ?? null,
             unlocked: document.querySelector(".va-minimap__note--unlocked") !== null };)JS",
         [&](const ojson& r) {
           EXPECT_EQ(r["empty"], "No map");
           EXPECT_EQ(r["unlocked"], true);
           // The game loads customs, then the player takes a screenshot at game (10, 1, -20).
           va::testing::GameLogWriter::append(
               session / "application_000.log",
               va::testing::app_line("2024-05-01 12:00:01.000 +03:00", "scene preset path:maps/customs_preset"));
         }});
  h.add({"minimap", R"JS(
    for (let i = 0; i < 200 && !document.querySelector(".va-minimap__stage"); ++i) await new Promise((r) => setTimeout(r, 50));
    return document.querySelector(".va-minimap__stage") !== null;)JS",
         [&](const ojson& r) {
           EXPECT_EQ(r, true);
           std::ofstream(shots / "2024-05-01[12-00]_10.0, 1.0, -20.0_0, 0, 0, 1.png", std::ios::binary) << "\x89PNG";
         }});
  h.add({"minimap", R"JS(
    for (let i = 0; i < 200 && !document.querySelector(".va-minimap__stage .vld-player"); ++i) await new Promise((r) => setTimeout(r, 50));
    // Let the drawing settle before the picture is taken.
    await new Promise((r) => setTimeout(r, 800));
    return { player: document.querySelector(".va-minimap__stage .vld-player") !== null,
             empty: document.querySelector(".va-minimap__empty") !== null,
             drawing: document.querySelector(".va-minimap__stage svg.vld-drawing") !== null,
             compass: document.querySelector(".va-minimap__north")?.textContent ?? null };)JS",
         [&](const ojson& r) {
           EXPECT_EQ(r["player"], true);
           EXPECT_EQ(r["empty"], false);
           EXPECT_EQ(r["drawing"], true);
           EXPECT_EQ(r["compass"], "N");
           EXPECT_TRUE(test::save_own_window_x11(kTitle, fs::path(VA_SOURCE_DIR) / "test-artifacts" / "minimap-customs.png"));
           EXPECT_TRUE(test::holds_a_drawn_window(fs::path(VA_SOURCE_DIR) / "test-artifacts" / "minimap-customs.png"));
         }});
  EXPECT_EQ(h.run(), 0);
}

}  // namespace
}  // namespace va
