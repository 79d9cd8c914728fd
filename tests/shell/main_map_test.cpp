// The main window's map tab in the real shell with the real start-up hook and commands: with the
// settings of a finished first run, a customs scene in the game's log and a screenshot at the game
// origin, the tab shows our customs drawing with the player marker.
#include <fstream>

#include "lib/setup.hpp"
#include "platform/file_watcher.hpp"
#include "settings/commands.hpp"
#include "settings/store.hpp"
#include "shell_harness.hpp"
#include "data/commands.hpp"
#include "data/scheduler.hpp"
#include "quests/commands.hpp"
#include "state/commands.hpp"
#include "support/game_log_writer.hpp"

// X11 last: its macros (None, Status, Bool) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace va {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;
using test::ShellHarness;
using test::Step;


Window find_own_window(Display* d, Window w, const std::string& title) {
  char* name = nullptr;
  if (XFetchName(d, w, &name) && name) {
    std::string n = name;
    XFree(name);
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* prop = nullptr;
    long owner = -1;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format,
                           &count, &after, &prop) == Success &&
        prop) {
      if (count == 1) owner = static_cast<long>(*reinterpret_cast<unsigned long*>(prop));
      XFree(prop);
    }
    if (n == title && owner == static_cast<long>(::getpid())) return w;
  }
  Window root_ret, parent;
  Window* kids = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, w, &root_ret, &parent, &kids, &count)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && !found; ++i) found = find_own_window(d, kids[i], title);
  if (kids) XFree(kids);
  return found;
}

// Saves what the X server shows of the window titled `title` as a PNG.
bool save_window(const std::string& title, const fs::path& out) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  bool ok = false;
  if (Window w = find_own_window(d, DefaultRootWindow(d), title)) {
    XWindowAttributes attrs;
    if (XGetWindowAttributes(d, w, &attrs)) {
      if (XImage* img = XGetImage(d, w, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap)) {
        GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, attrs.width, attrs.height);
        guchar* px = gdk_pixbuf_get_pixels(pb);
        int stride = gdk_pixbuf_get_rowstride(pb);
        for (int y = 0; y < attrs.height; ++y) {
          for (int x = 0; x < attrs.width; ++x) {
            unsigned long p = XGetPixel(img, x, y);
            guchar* o = px + y * stride + x * 3;
            o[0] = (p >> 16) & 0xff;
            o[1] = (p >> 8) & 0xff;
            o[2] = p & 0xff;
          }
        }
        XDestroyImage(img);
        fs::create_directories(out.parent_path());
        ok = gdk_pixbuf_save(pb, out.c_str(), "png", nullptr, nullptr);
        g_object_unref(pb);
      }
    }
  }
  XCloseDisplay(d);
  return ok;
}

TEST(MainMap, ACustomsRaidAndAScreenshotShowThePlayerOnOurDrawing) {
  if (!test::have_display()) GTEST_SKIP() << "needs an X display";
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
           EXPECT_TRUE(save_window("Velgan Atlas", fs::path(VA_SOURCE_DIR) / "test-artifacts" / "main-map-customs.png"));
         }});
  EXPECT_EQ(h.run(), 0);
}

}  // namespace
}  // namespace va
