#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdlib>

#include "ocr/screen.hpp"
#include "platform/x11_screen.hpp"

namespace va {
namespace {

TEST(GameExecutable, NameOfTheImageInAnyLetterCase) {
  struct Case {
    const char* path;
    bool game;
  } cases[] = {
      {"C:\\G\\velganderozivo.EXE", true},
      {"/home/p/.wine/drive_c/Games/VelganDerozivo.exe", true},
      {"VelganDerozivo.exe", true},
      {"VelganDerozivo.exe.bak", false},
      {"XVelganDerozivo.exe", false},
      {"C:\\G\\VelganDerozivo", false},
      {"C:\\G\\", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_game_executable(c.path), c.game) << c.path;
}

TEST(ProcessImage, FirstArgumentOfTheCommandLine) {
  auto self = platform::process_image_path(::getpid());
  ASSERT_TRUE(self);
  EXPECT_NE(self->find("va_tests"), std::string::npos) << *self;
  EXPECT_FALSE(platform::process_image_path(-5));
}

bool have_display() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

// Both capture roads: through a segment shared with the server, and plain image requests.
TEST(X11Screen, CapturesTheRootAndTurnsErrorsIntoFailures) {
  if (!have_display()) GTEST_SKIP() << "needs an X display";

  // Paint a known colour into a window of our own and read it back through the root.
  Display* d = XOpenDisplay(nullptr);
  ASSERT_TRUE(d);
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  attrs.background_pixel = 0x5a5a5a;  // the tooltip frame's grey
  ::Window w = XCreateWindow(d, DefaultRootWindow(d), 10, 20, 40, 30, 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWBackPixel, &attrs);
  XMapRaised(d, w);
  XSync(d, False);
  usleep(200 * 1000);
  XClearWindow(d, w);
  XSync(d, False);

  for (const bool shared : {true, false}) {
    SCOPED_TRACE(shared ? "shared memory" : "plain requests");
    auto screen = platform::X11Screen::open(nullptr, shared);
    ASSERT_TRUE(screen);
    auto pixels = screen->grab(15, 25, 8, 4);
    ASSERT_TRUE(pixels) << pixels.error().code;
    ASSERT_EQ(pixels->size(), 8u * 4 * 4);
    EXPECT_EQ((*pixels)[0], 0x5a);
    EXPECT_EQ((*pixels)[1], 0x5a);
    EXPECT_EQ((*pixels)[2], 0x5a);

    // A rectangle reaching out of the screen is an X error: a failed capture, and the process lives.
    auto outside = screen->grab(-50, -50, 100, 100);
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().code, "capture_failed");
    EXPECT_EQ(capture_region(screen.get(), 0, 0, 0, 10).error().code, "invalid_rect");
    EXPECT_EQ(capture_region(screen.get(), 0, 0, 4097, 10).error().code, "invalid_rect");
    EXPECT_TRUE(capture_region(screen.get(), 0, 0, 16, 16));

    // After a failure and a change of size, a capture reads the window again.
    auto again = screen->grab(40, 40, 3, 5);
    ASSERT_TRUE(again) << again.error().code;
    ASSERT_EQ(again->size(), 3u * 5 * 4);
    EXPECT_EQ((*again)[(4 * 3 + 2) * 4 + 1], 0x5a);
  }

  XDestroyWindow(d, w);
  XCloseDisplay(d);
}

}  // namespace
}  // namespace va
