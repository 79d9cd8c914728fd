// Smoke checks of the real executable on the X display the tests run under: first start with an
// empty home folder, the main window, a screenshot of it, second launches with and without a
// deep link (over the session bus and over the lock-file guard), and closing the main window.
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/db.hpp"
#include "shell/picture_check.hpp"
#include "shell/shell_harness.hpp"
#include "shell/x_process.hpp"
#include "support/own_display.hpp"

// Xlib's macros (None, Bool, Status) clash with the test framework's names: include it last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using namespace va::test;

const fs::path kExe = fs::path(VA_BINARY_DIR) / "velgan-atlas";


struct BusDaemon {
  pid_t pid = 0;
  std::string address;
  BusDaemon() {
    int out[2];
    if (pipe(out) != 0) return;
    pid_t child = fork();
    if (child == 0) {
      // Its own process group, so the services it starts end with it; its error stream (and
      // theirs) must not hold the test runner's output open.
      setpgid(0, 0);
      dup2(out[1], 1);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      close(out[0]);
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr);
      _exit(127);
    }
    close(out[1]);
    pid = child;
    char buf[512];
    ssize_t n = read(out[0], buf, sizeof(buf) - 1);
    close(out[0]);
    if (n > 0) {
      address.assign(buf, static_cast<size_t>(n));
      while (!address.empty() && (address.back() == '\n' || address.back() == ' ')) address.pop_back();
    }
  }
  ~BusDaemon() {
    if (pid > 0) {
      kill(-pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

class ExecutableSmoke : public ::testing::TestWithParam<bool> {};

TEST_P(ExecutableSmoke, StartsHandsOverSecondLaunchesAndEndsWithMain) {
  // The picture of the main window is taken on a display of the test's own, so no window of
  // another test covers it; the program and its second launches inherit it.
  OwnDisplay display;
  if (!display.ok()) GTEST_SKIP() << "needs Xvfb and openbox";
  setenv("DISPLAY", display.name().c_str(), 1);
  ASSERT_TRUE(fs::exists(kExe));
  const bool with_bus = GetParam();
  std::optional<BusDaemon> bus;
  if (with_bus) {
    bus.emplace();
    if (bus->address.empty()) GTEST_SKIP() << "dbus-daemon is not available";
  }

  fs::path home = fs::temp_directory_path() / ("va-smoke-" + std::to_string(getpid()) + (with_bus ? "-bus" : "-lock"));
  fs::remove_all(home);
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  std::map<std::string, std::optional<std::string>> env = {
      {"HOME", home.string()},
      {"XDG_DATA_HOME", std::nullopt},
      {"XDG_STATE_HOME", std::nullopt},
      {"XDG_CACHE_HOME", std::nullopt},
      {"XDG_CONFIG_HOME", std::nullopt},
      {"XDG_RUNTIME_DIR", (home / "run").string()},
      {"DBUS_SESSION_BUS_ADDRESS", with_bus ? std::optional<std::string>(bus->address) : std::nullopt},
      {"NO_AT_BRIDGE", "1"},
      {"VA_SHELL_TRACE", "1"},
  };

  Child first({kExe.string()}, env, home / "first.err");
  ASSERT_TRUE(first.wait_for_text("window main load-finished", 30s)) << first.err();
  EXPECT_NE(first.err().find("ms velgan://localhost/index.html\n"), std::string::npos) << first.err();

  // The start line in the log folder under the state home.
  auto log = read_all(home / ".local/state/zud.ivaviveredo.davodud/logs/velgan-atlas.log");
  EXPECT_NE(log.find("INFO Velgan Atlas 1.1.2 başladı"), std::string::npos) << log;
  // A build without a backend address says once that the account is off.
  EXPECT_EQ(count_of(log, "ERROR hesap: arka uç yapılandırması geçersiz (adres https ve anahtar gerekli); hesap "
                          "özellikleri kapalı"),
            1u)
      << log;

  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  Window main = find_window(d, DefaultRootWindow(d), "Velgan Atlas", first.pid());
  ASSERT_NE(main, 0u) << "no window titled Velgan Atlas";
  XWindowAttributes attrs;
  ASSERT_TRUE(XGetWindowAttributes(d, main, &attrs));
  EXPECT_EQ(attrs.width, 800);
  EXPECT_EQ(attrs.height, 600);
  if (!with_bus) {
    // The first paint follows the load by a moment.
    std::this_thread::sleep_for(1500ms);
    fs::path shot = fs::path(VA_BINARY_DIR) / "test-artifacts" / "main-window.png";
    EXPECT_TRUE(save_screenshot(d, main, shot));
    EXPECT_TRUE(holds_a_drawn_window(shot));
  }

  // A second launch without arguments hands over and ends with 0; the first brings main forward.
  {
    Child second({kExe.string()}, env, home / "second.err");
    EXPECT_EQ(second.wait_exit(20s), std::optional<int>(0)) << second.err();
  }
  EXPECT_TRUE(first.wait_for_text("second instance", 10s)) << first.err();
  // Exactly one deep-link argument reaches the running instance.
  {
    Child second({kExe.string(), "zeduziravar://auth/callback?state=x&code=y"}, env, home / "second.err");
    EXPECT_EQ(second.wait_exit(20s), std::optional<int>(0)) << second.err();
  }
  EXPECT_TRUE(first.wait_for_text("deep link [\"zeduziravar://auth/callback?state=x&code=y\"]", 10s)) << first.err();
  // Two arguments, or another scheme, publish nothing.
  {
    Child a({kExe.string(), "zeduziravar://auth/callback?state=1", "extra"}, env, home / "second.err");
    EXPECT_EQ(a.wait_exit(20s), std::optional<int>(0));
    Child b({kExe.string(), "https://example.invalid/"}, env, home / "second.err");
    EXPECT_EQ(b.wait_exit(20s), std::optional<int>(0));
  }
  EXPECT_TRUE(first.wait_for_text("second instance", 10s, 4)) << first.err();
  EXPECT_EQ(count_of(first.err(), "deep link "), 1u) << first.err();

  // Closing the main window ends the process with exit code 0.
  send_close(d, main);
  EXPECT_EQ(first.wait_exit(20s), std::optional<int>(0)) << first.err();
  XCloseDisplay(d);
  fs::remove_all(home);
}

INSTANTIATE_TEST_SUITE_P(Guards, ExecutableSmoke, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "SessionBus" : "LockFile"; });

// An X server of the test's own: key input through XTest goes to whichever window has the focus,
// so the walk must not share a display with other tests' windows.
struct PrivateDisplay {
  pid_t pid = 0;
  std::string name;
  PrivateDisplay() {
    int out[2];
    if (pipe(out) != 0) return;
    pid_t child = fork();
    if (child == 0) {
      setpgid(0, 0);
      close(out[0]);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      std::string fd = std::to_string(out[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp", nullptr);
      _exit(127);
    }
    close(out[1]);
    pid = child;
    // The server writes its display number once it accepts connections.
    std::string number;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') number += c;
    close(out[0]);
    if (!number.empty()) name = ":" + number;
  }
  ~PrivateDisplay() {
    if (pid > 0) {
      kill(-pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

bool on_path(const std::string& tool) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  std::stringstream ss(path);
  for (std::string dir; std::getline(ss, dir, ':');) {
    if (!dir.empty() && access((fs::path(dir) / tool).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Runs xdotool on the given display and waits for it.
bool xdotool(const std::string& display, std::vector<std::string> args) {
  pid_t child = fork();
  if (child == 0) {
    setenv("DISPLAY", display.c_str(), 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char*> argv;
    static char name[] = "xdotool";
    argv.push_back(name);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp("xdotool", argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

// The page background and the surface of cards and of the tab strip (see the style tokens).
constexpr Rgb kPageBg{0x10, 0x11, 0x0e};
constexpr Rgb kSurface{0x1a, 0x1b, 0x16};

enum class Screen { Other, Wizard, Shell };

// A coarse look at the window: the shell has its tab strip down the left edge, below the five
// tabs; the wizard leaves that column to the page background and draws its card in the middle.
Screen screen_of(Display* d, Window w) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(d, w, &attrs)) return Screen::Other;
  XImage* img = XGetImage(d, w, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
  if (!img) return Screen::Other;
  auto at = [&](int x, int y) {
    unsigned long p = XGetPixel(img, x, y);
    return Rgb{static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
  };
  bool strip = true, background = true;
  for (int y = 430; y <= 530; y += 10) {
    strip = strip && at(40, y) == kSurface;
    background = background && at(40, y) == kPageBg;
  }
  int card = 0;
  for (int x = 0; x < attrs.width; ++x) card += at(x, attrs.height / 2) == kSurface ? 1 : 0;
  XDestroyImage(img);
  if (strip) return Screen::Shell;
  if (background && card > attrs.width / 2) return Screen::Wizard;
  return Screen::Other;
}

bool wait_for_screen(Display* d, Window w, Screen want, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (screen_of(d, w) == want) return true;
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

std::optional<std::string> stored_setting(const fs::path& db_path, const std::string& key) {
  auto db = va::Database::open(db_path);
  if (!db) return std::nullopt;
  auto st = db->prepare("SELECT value FROM settings WHERE key = ?1");
  if (!st) return std::nullopt;
  st->bind(1, key);
  auto row = st->step();
  if (!row || !*row) return std::nullopt;
  return st->column_text(0);
}

TEST(ExecutableWizard, FirstStartWalksTheWizardByKeyboardAndTheShellFollows) {
  if (!on_path("Xvfb") || !on_path("xdotool")) GTEST_SKIP() << "needs Xvfb and xdotool";
  ASSERT_TRUE(fs::exists(kExe));
  PrivateDisplay x;
  ASSERT_FALSE(x.name.empty()) << "Xvfb did not start";

  fs::path home = fs::temp_directory_path() / ("va-wizard-" + std::to_string(getpid()));
  fs::remove_all(home);
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  std::map<std::string, std::optional<std::string>> env = {
      {"HOME", home.string()},
      {"DISPLAY", x.name},
      {"XDG_DATA_HOME", std::nullopt},
      {"XDG_STATE_HOME", std::nullopt},
      {"XDG_CACHE_HOME", std::nullopt},
      {"XDG_CONFIG_HOME", std::nullopt},
      {"XDG_RUNTIME_DIR", (home / "run").string()},
      {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
      {"NO_AT_BRIDGE", "1"},
      {"LANG", "C.UTF-8"},
      {"LANGUAGE", std::nullopt},
      {"VA_SHELL_TRACE", "1"},
  };
  const fs::path artifacts = fs::path(VA_BINARY_DIR) / "test-artifacts";
  const fs::path db_path = home / ".local/share/zud.ivaviveredo.davodud/velgan-atlas.db";

  Display* d = XOpenDisplay(x.name.c_str());
  ASSERT_NE(d, nullptr);
  {
    Child first({kExe.string()}, env, home / "first.err");
    ASSERT_TRUE(first.wait_for_text("window main load-finished", 90s)) << first.err();
    Window main = find_window(d, DefaultRootWindow(d), "Velgan Atlas", first.pid());
    ASSERT_NE(main, 0u);
    // The pointer rests outside the window so no hover colours get in the way.
    xdotool(x.name, {"mousemove", "1200", "780"});
    ASSERT_TRUE(wait_for_screen(d, main, Screen::Wizard, 30s)) << first.err();
    EXPECT_TRUE(save_screenshot(d, main, artifacts / "main-wizard.png"));
    EXPECT_TRUE(holds_a_drawn_window(artifacts / "main-wizard.png"));

    // Each step ends with its primary button, the last control of the page. With nothing focused
    // in the page (the first step), Shift+Tab enters it at that button; from a later step's
    // heading, the first Shift+Tab leaves the page and the second enters it again at the end.
    // Return presses the button.
    ASSERT_TRUE(xdotool(x.name, {"windowfocus", "--sync", std::to_string(main)}));
    for (int step = 0; step < 9; ++step) {
      std::vector<std::string> keys = {"key", "--delay", "150", "shift+Tab", "Return"};
      if (step > 0) keys.insert(keys.begin() + 3, "shift+Tab");
      ASSERT_TRUE(xdotool(x.name, keys));
      std::this_thread::sleep_for(700ms);
    }
    ASSERT_TRUE(wait_for_screen(d, main, Screen::Shell, 30s)) << first.err();
    EXPECT_TRUE(save_screenshot(d, main, artifacts / "main-tabs.png"));
    EXPECT_TRUE(holds_a_drawn_window(artifacts / "main-tabs.png"));
    EXPECT_EQ(stored_setting(db_path, "first_run_done"), std::optional<std::string>("1"));

    send_close(d, main);
    EXPECT_EQ(first.wait_exit(20s), std::optional<int>(0)) << first.err();
  }
  {
    // The second start goes straight to the shell.
    Child second({kExe.string()}, env, home / "second.err");
    ASSERT_TRUE(second.wait_for_text("window main load-finished", 90s)) << second.err();
    Window main = find_window(d, DefaultRootWindow(d), "Velgan Atlas", second.pid());
    ASSERT_NE(main, 0u);
    EXPECT_TRUE(wait_for_screen(d, main, Screen::Shell, 30s)) << second.err();
    send_close(d, main);
    EXPECT_EQ(second.wait_exit(20s), std::optional<int>(0)) << second.err();
  }
  XCloseDisplay(d);
  fs::remove_all(home);
}

}  // namespace
