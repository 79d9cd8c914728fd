// The fullscreen test on a display of its own: false while the active window is an ordinary one,
// true once the window manager has made it fullscreen, false again without a display.
#include "platform/fullscreen_probe.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "support/own_display.hpp"

// Xlib's macros clash with the test framework's names: include it last.
#include <X11/Xlib.h>

using namespace std::chrono_literals;

namespace {

// Asks until the answer is yes, for at most 30 seconds (the window manager may be slow on a busy
// machine).
bool eventually(const std::function<bool()>& test) {
  for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;) {
    if (test()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

}  // namespace

TEST(FullscreenProbe, SeesTheActiveWindowGoFullscreen) {
  va::test::OwnDisplay display;
  if (!display.ok()) GTEST_SKIP() << "needs Xvfb and openbox";
  setenv("DISPLAY", display.name().c_str(), 1);

  Display* d = XOpenDisplay(display.name().c_str());
  ASSERT_NE(d, nullptr);
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 150, 0, 0, 0);
  XStoreName(d, w, "game");
  XMapWindow(d, w);
  XFlush(d);
  const std::string id = std::to_string(w);

  auto probe = va::platform::make_x11_fullscreen_probe();
  // Activation works once the window manager manages the window; ask until it is active.
  char hex[32];
  std::snprintf(hex, sizeof(hex), "0x%lx", static_cast<unsigned long>(w));
  ASSERT_TRUE(eventually([&] {
    display.run("wmctrl -i -a " + id);
    return display.output("xprop -root _NET_ACTIVE_WINDOW").find(hex) != std::string::npos;
  }));
  EXPECT_FALSE(probe->game_in_exclusive_fullscreen());

  ASSERT_EQ(display.run("wmctrl -i -r " + id + " -b add,fullscreen"), 0);
  EXPECT_TRUE(eventually([&] { return probe->game_in_exclusive_fullscreen(); }));

  // The window gone: no active window, no error.
  XDestroyWindow(d, w);
  XCloseDisplay(d);
  EXPECT_TRUE(eventually([&] { return !probe->game_in_exclusive_fullscreen(); }));

  setenv("DISPLAY", ":65530", 1);
  EXPECT_FALSE(va::platform::make_x11_fullscreen_probe()->game_in_exclusive_fullscreen());
}
