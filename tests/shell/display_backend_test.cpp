// The real executable picks GDK's X11 backend itself: with a Wayland socket named that does not
// exist it still starts on the X display and registers its hotkeys there, and with no X display
// at all it says in one line that it needs one and ends with a failure code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "shell/shell_harness.hpp"
#include "shell/x_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace va::test;

const fs::path kExe = fs::path(VA_BINARY_DIR) / "velgan-atlas";

struct Home {
  fs::path dir;
  explicit Home(const std::string& name) {
    dir = fs::temp_directory_path() / ("va-backend-" + name + "-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "run");
    fs::permissions(dir / "run", fs::perms::owner_all);
  }
  ~Home() { fs::remove_all(dir); }
  std::map<std::string, std::optional<std::string>> env(std::optional<std::string> display) const {
    return {
        {"HOME", dir.string()},
        {"XDG_DATA_HOME", std::nullopt},
        {"XDG_STATE_HOME", std::nullopt},
        {"XDG_CACHE_HOME", std::nullopt},
        {"XDG_CONFIG_HOME", std::nullopt},
        {"XDG_RUNTIME_DIR", (dir / "run").string()},
        {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
        // A Wayland session whose compositor is gone: GTK would try it first on its own.
        {"WAYLAND_DISPLAY", "va-no-compositor"},
        {"GDK_BACKEND", std::nullopt},
        {"DISPLAY", std::move(display)},
        {"NO_AT_BRIDGE", "1"},
        {"VA_SHELL_TRACE", "1"},
    };
  }
};

TEST(DisplayBackend, UnderABrokenWaylandSessionTheProgramRunsOnX11WithItsHotkeys) {
  if (!have_display()) GTEST_SKIP() << "needs an X display";
  ASSERT_TRUE(fs::exists(kExe));
  Home home("x11");
  Child program({kExe.string()}, home.env(std::getenv("DISPLAY")), home.dir / "program.err");
  ASSERT_TRUE(program.wait_for_text("window main load-finished", 60s)) << program.err();
  const fs::path log_file = home.dir / ".local/state/zud.ivaviveredo.davodud/logs/velgan-atlas.log";
  std::string log;
  for (int i = 0; i < 100 && log.find("kısayollar") == std::string::npos; ++i) {
    std::this_thread::sleep_for(100ms);
    log = read_all(log_file);
  }
  EXPECT_NE(log.find("INFO kısayollar kaydedildi: "), std::string::npos) << log;
}

TEST(DisplayBackend, WithoutAnX11DisplayOneLineSaysSoAndTheExitCodeIsAFailure) {
  ASSERT_TRUE(fs::exists(kExe));
  Home home("none");
  Child program({kExe.string()}, home.env(std::nullopt), home.dir / "program.err");
  auto code = program.wait_exit(30s);
  ASSERT_TRUE(code) << program.err();
  EXPECT_NE(*code, 0);
  const std::string err = program.err();
  EXPECT_EQ(count_of(err, "Velgan Atlas needs an X11 display (XWayland under Wayland), and none could be opened"), 1u)
      << err;
}

}  // namespace
