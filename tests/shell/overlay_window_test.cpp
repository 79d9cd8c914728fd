// The real executable on a display of its own with a window manager, the minimap enabled and a
// game logs folder: a raid start builds the minimap at the top-right corner as a tool window that
// stays above, takes no focus and lets clicks through, and a move by the window manager is
// remembered for the monitor setup.
#include <gtest/gtest.h>

#include <algorithm>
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

// Asks `done` every 50 ms until it holds or `limit` has passed; whether it held. A loaded machine
// may take many seconds for what an idle one does at once, so the wait is bounded by time.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = 30s) {
  for (auto until = std::chrono::steady_clock::now() + limit;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(50ms);
  }
}

// The child of the root window (a window manager's frame, or a window it does not frame) that
// lies under the root point x, y and takes the pointer's input there: the server leaves out
// windows whose input shape does not hold the point.
Window input_top_at(Display* d, int x, int y) {
  int rx = 0, ry = 0;
  Window child = 0;
  XTranslateCoordinates(d, DefaultRootWindow(d), DefaultRootWindow(d), x, y, &rx, &ry, &child);
  return child;
}

// The child of the root window that holds `w`.
Window top_of(Display* d, Window w) {
  for (;;) {
    Window root_ret = 0, parent = 0;
    Window* kids = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, w, &root_ret, &parent, &kids, &count)) return 0;
    if (kids) XFree(kids);
    if (parent == root_ret) return w;
    w = parent;
  }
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
  EXPECT_TRUE(eventually(
      [&] { return read_all(log_file).find(" INFO kısayollar kaydedildi: 11\n") != std::string::npos; }))
      << read_all(log_file);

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

  // The trace line comes as the window is made, before the shell has handed its mapping and its
  // states to the server, and the controller then places it, makes it let clicks through and gives
  // it the tool window's style, each a step of its own on the shell's main loop, which the window
  // manager follows in its own time. Each check below first waits for the state it looks at.
  Window minimap = 0;
  eventually([&] { return (minimap = find_by_role(d, DefaultRootWindow(d), "minimap", app.pid())) != 0; });
  ASSERT_NE(minimap, 0u);
  // A window that is made but not yet mapped already stands at the place it was made at.
  Rect r{};
  XWindowAttributes attributes{};
  eventually([&] {
    r = root_rect(d, minimap);
    return XGetWindowAttributes(d, minimap, &attributes) && attributes.map_state == IsViewable && r.x == 956 &&
           r.y == 24 && r.w == 300 && r.h == 300;
  });
  ASSERT_EQ(attributes.map_state, IsViewable);
  EXPECT_EQ(r.x, 956);
  EXPECT_EQ(r.y, 24);
  EXPECT_EQ(r.w, 300);
  EXPECT_EQ(r.h, 300);

  std::string state;
  eventually([&] {
    state = display.output("xprop -id " + std::to_string(minimap) + " _NET_WM_STATE");
    return state.find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos &&
           state.find("_NET_WM_STATE_ABOVE") != std::string::npos;
  });
  EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
  EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
  EXPECT_EQ(display.output("xprop -root _NET_ACTIVE_WINDOW"), active);

  // The page paints a moment after its load; keep a picture of the desktop with the minimap, taken
  // again until it shows a drawn window or the wait runs out.
  const fs::path shot = fs::path(VA_BINARY_DIR) / "test-artifacts" / "minimap-over-desktop.png";
  app.wait_for_text("window minimap load-finished", 60s);
  bool saved = false;
  eventually([&] { return (saved = save_screenshot(d, DefaultRootWindow(d), shot)) && holds_a_drawn_window(shot); });
  EXPECT_TRUE(saved);
  EXPECT_TRUE(holds_a_drawn_window(shot));

  // The locked minimap lets the click through to the window beneath it, once the shell has
  // emptied its input shape and the window manager has followed on its frame.
  const Window beneath_top = top_of(d, beneath);
  eventually([&] { return input_top_at(d, 1100, 150) == beneath_top; });
  ASSERT_EQ(display.run("xdotool mousemove 1100 150 click 1"), 0);
  XEvent ev;
  bool clicked = eventually([&] { return XCheckWindowEvent(d, beneath, ButtonPressMask, &ev); }, 10s);
  EXPECT_TRUE(clicked) << "under the pointer: " << display.output("xdotool getmouselocation");
  EXPECT_EQ(display.output("xprop -root _NET_ACTIVE_WINDOW"), active);

  // A move by the window manager is stored half a second after it ends, under the monitor setup.
  // The controller's own placing came before the click-through step, so it has run by now and
  // does not move the window back.
  ASSERT_EQ(display.run("xdotool windowmove " + std::to_string(minimap) + " 200 300"), 0);
  std::optional<std::string> stored;
  eventually([&] {
    stored = stored_geometry(db_file);
    return stored && stored->find("\"x\":200,\"y\":300") != std::string::npos;
  });
  ASSERT_TRUE(stored);
  EXPECT_NE(stored->find("@1280x800@1.00\",\"x\":200,\"y\":300,\"w\":300,\"h\":300"), std::string::npos) << *stored;

  Window main = find_by_role(d, DefaultRootWindow(d), "main", app.pid());
  ASSERT_NE(main, 0u);
  // The page and network processes notice the program's end on their own and may still write
  // into its folders for a moment after it: the home folder is removed once they have ended too.
  const std::vector<pid_t> program = process_tree(app.pid());
  send_close(d, main);
  EXPECT_EQ(app.wait_exit(20s), std::optional<int>(0)) << app.err();
  XCloseDisplay(d);
  eventually([&] { return std::all_of(program.begin(), program.end(), process_ended); });
  fs::remove_all(home);
}

}  // namespace
