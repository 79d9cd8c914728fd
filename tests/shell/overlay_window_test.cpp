// The real executable on a display of its own with a window manager, the minimap enabled and a
// game logs folder: a raid start builds the minimap at the top-right corner as a tool window that
// stays above, takes no focus and lets clicks through, and a move by the window manager is
// remembered for the monitor setup.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "settings/store.hpp"
#include "shell/picture_check.hpp"
#include "shell/x_process.hpp"
#include "support/game_log_writer.hpp"
#include "support/own_display.hpp"

namespace {

using namespace va::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kExe = fs::path(VA_BINARY_DIR) / "velgan-atlas";

std::string text_property(Display* d, Window w, const char* name) {
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* prop = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1024, False, AnyPropertyType, &type, &format, &count,
                         &after, &prop) == Success &&
      prop) {
    out.assign(reinterpret_cast<char*>(prop), count);
    XFree(prop);
  }
  return out;
}

long cardinal_property(Display* d, Window w, const char* name) {
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* prop = nullptr;
  long out = -1;
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1, False, AnyPropertyType, &type, &format, &count,
                         &after, &prop) == Success &&
      prop) {
    if (count == 1) out = static_cast<long>(*reinterpret_cast<unsigned long*>(prop));
    XFree(prop);
  }
  return out;
}

// The window of process `pid` whose role (the shell sets it to the window's label) is `role`.
Window find_by_role(Display* d, Window w, const std::string& role, pid_t pid) {
  if (text_property(d, w, "WM_WINDOW_ROLE") == role && cardinal_property(d, w, "_NET_WM_PID") == pid) return w;
  Window root_ret, parent;
  Window* kids = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(d, w, &root_ret, &parent, &kids, &count)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && !found; ++i) found = find_by_role(d, kids[i], role, pid);
  if (kids) XFree(kids);
  return found;
}

struct Rect {
  int x, y, w, h;
};

Rect root_rect(Display* d, Window w) {
  XWindowAttributes a{};
  XGetWindowAttributes(d, w, &a);
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  return Rect{x, y, a.width, a.height};
}

std::optional<std::string> stored_geometry(const fs::path& db_file) {
  auto db = va::Database::open(db_file);
  if (!db) return std::nullopt;
  auto v = va::read_setting_value(*db, "minimap_geometry");
  return v ? *v : std::nullopt;
}

TEST(OverlayWindow, RaidStartBuildsAToolWindowThatTakesNoFocusAndLetsClicksThrough) {
  OwnDisplay display;
  if (!display.ok()) GTEST_SKIP() << "needs Xvfb and openbox";
  if (display.run("command -v xdotool") != 0 || display.run("command -v xprop") != 0) GTEST_SKIP() << "needs xdotool";
  ASSERT_TRUE(fs::exists(kExe));

  fs::path home = fs::temp_directory_path() / ("va-overlay-window-" + std::to_string(getpid()));
  fs::remove_all(home);
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  va::testing::GameLogWriter game(home / "Logs");
  fs::path log = game.session("log_1") / "application_000.log";
  va::testing::GameLogWriter::append(log, "");
  const fs::path db_file = home / ".local/share/zud.ivaviveredo.davodud/velgan-atlas.db";
  {
    auto db = va::create_settings_schema(db_file.string());
    ASSERT_TRUE(db);
    va::Settings s;
    s.minimap.enabled = true;
    s.logs_dir = home / "Logs";
    s.first_run_done = true;
    ASSERT_TRUE(va::store_settings(*db, s));
  }

  std::map<std::string, std::optional<std::string>> env = {
      {"HOME", home.string()},          {"DISPLAY", display.name()},      {"XDG_DATA_HOME", std::nullopt},
      {"XDG_STATE_HOME", std::nullopt}, {"XDG_CACHE_HOME", std::nullopt}, {"XDG_CONFIG_HOME", std::nullopt},
      {"XDG_RUNTIME_DIR", (home / "run").string()}, {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
      {"NO_AT_BRIDGE", "1"},            {"VA_SHELL_TRACE", "1"},
  };
  Child app({kExe.string()}, env, home / "app.err");
  ASSERT_TRUE(app.wait_for_text("window main load-finished", 60s)) << app.err();
  // The controller registers the eleven global hotkeys when it starts.
  const fs::path log_file = home / ".local/state/zud.ivaviveredo.davodud/logs/velgan-atlas.log";
  bool registered = false;
  for (int i = 0; i < 200 && !registered; ++i) {
    registered = read_all(log_file).find(" INFO kısayollar kaydedildi: 11\n") != std::string::npos;
    if (!registered) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(registered) << read_all(log_file);

  // A window of another program where the minimap will stand, with the focus.
  Display* d = XOpenDisplay(display.name().c_str());
  ASSERT_NE(d, nullptr);
  Window beneath = XCreateSimpleWindow(d, DefaultRootWindow(d), 900, 0, 380, 400, 0, 0, 0xffffff);
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = 900;
  hints.y = 0;
  hints.width = 380;
  hints.height = 400;
  XSetWMNormalHints(d, beneath, &hints);
  XStoreName(d, beneath, "beneath");
  XSelectInput(d, beneath, ButtonPressMask);
  XMapWindow(d, beneath);
  XFlush(d);
  const std::string beneath_id = std::to_string(beneath);
  // Activation works once the window manager manages the window; ask until it is active.
  char hex[32];
  std::snprintf(hex, sizeof(hex), "0x%lx", static_cast<unsigned long>(beneath));
  std::string active;
  for (auto until = std::chrono::steady_clock::now() + 30s;
       active.find(hex) == std::string::npos && std::chrono::steady_clock::now() < until;) {
    display.run("wmctrl -i -a " + beneath_id);
    std::this_thread::sleep_for(50ms);
    active = display.output("xprop -root _NET_ACTIVE_WINDOW");
  }
  ASSERT_NE(active.find(hex), std::string::npos)
      << active << (display.wm_running() ? "the window manager runs" : "the window manager has ended");

  // The raid starts; the watcher picks the session up on its first pass, so keep writing.
  bool built = false;
  for (int attempt = 0; attempt < 10 && !built; ++attempt) {
    va::testing::GameLogWriter::append(
        log, va::testing::app_line("2024-05-01 12:00:01.000 +03:00", "scene preset path:maps/harbor_preset") +
                 va::testing::app_line("2024-05-01 12:00:05.000 +03:00", "GameStarted"));
    built = app.wait_for_text("window minimap created", 3s);
  }
  ASSERT_TRUE(built) << app.err();

  Window minimap = 0;
  for (int i = 0; i < 100 && !minimap; ++i) {
    minimap = find_by_role(d, DefaultRootWindow(d), "minimap", app.pid());
    if (!minimap) std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(minimap, 0u);
  Rect r{};
  for (int i = 0; i < 100; ++i) {
    r = root_rect(d, minimap);
    if (r.x == 956 && r.y == 24 && r.w == 300 && r.h == 300) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(r.x, 956);
  EXPECT_EQ(r.y, 24);
  EXPECT_EQ(r.w, 300);
  EXPECT_EQ(r.h, 300);

  std::string state = display.output("xprop -id " + std::to_string(minimap) + " _NET_WM_STATE");
  EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
  EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
  EXPECT_EQ(display.output("xprop -root _NET_ACTIVE_WINDOW"), active);

  // The page paints a moment after the load; keep a picture of the desktop with the minimap.
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(save_screenshot(d, DefaultRootWindow(d), fs::path(VA_BINARY_DIR) / "test-artifacts" / "minimap-over-desktop.png"));
  EXPECT_TRUE(holds_a_drawn_window(fs::path(VA_BINARY_DIR) / "test-artifacts" / "minimap-over-desktop.png"));

  // The locked minimap lets the click through to the window beneath it.
  ASSERT_EQ(display.run("xdotool mousemove 1100 150 click 1"), 0);
  bool clicked = false;
  XEvent ev;
  for (int i = 0; i < 100 && !clicked; ++i) {
    clicked = XCheckWindowEvent(d, beneath, ButtonPressMask, &ev);
    if (!clicked) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(clicked) << "under the pointer: " << display.output("xdotool getmouselocation");
  EXPECT_EQ(display.output("xprop -root _NET_ACTIVE_WINDOW"), active);

  // A move by the window manager is stored half a second after it ends, under the monitor setup.
  ASSERT_EQ(display.run("xdotool windowmove " + std::to_string(minimap) + " 200 300"), 0);
  std::optional<std::string> stored;
  for (int i = 0; i < 100; ++i) {
    stored = stored_geometry(db_file);
    if (stored && stored->find("\"x\":200,\"y\":300") != std::string::npos) break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(stored);
  EXPECT_NE(stored->find("@1280x800@1.00\",\"x\":200,\"y\":300,\"w\":300,\"h\":300"), std::string::npos) << *stored;

  Window main = find_by_role(d, DefaultRootWindow(d), "main", app.pid());
  ASSERT_NE(main, 0u);
  send_close(d, main);
  EXPECT_EQ(app.wait_exit(20s), std::optional<int>(0)) << app.err();
  XCloseDisplay(d);
  fs::remove_all(home);
}

}  // namespace
