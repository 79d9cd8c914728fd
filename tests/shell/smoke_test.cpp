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

#include "shell/shell_harness.hpp"
#include "shell/x_process.hpp"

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
  if (!va::test::have_display()) GTEST_SKIP() << "needs an X display";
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

}  // namespace
