// `cmake --install` into a folder of its own lays out a program that starts from its link on the
// search path and finds its built-in maps beside the executable.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/setup.hpp"
#include "build_settings.hpp"
#include "shell/shell_harness.hpp"
#include "support/temp_dir.hpp"

namespace va {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Installation, LaysOutAProgramThatStartsFromItsLink) {
  if (!test::have_display()) GTEST_SKIP() << "needs an X display";
  test::TempDir prefix;
  // The build tree named by VA_BINARY_DIR is installed with its output discarded, so only the exit
  // status reports a failure.
  std::string cmd = "cmake --install '" + std::string(VA_BINARY_DIR) + "' --prefix '" + prefix.path().string() +
                    "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const fs::path app = prefix / "lib" / "velgan-atlas";
  // The link must hold exactly this relative target, which resolves from bin to the executable
  // under lib.
  EXPECT_EQ(fs::read_symlink(prefix / "bin" / "velgan-atlas"), fs::path("../lib/velgan-atlas/velgan-atlas"));
  EXPECT_NE(fs::status(app / "velgan-atlas").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_TRUE(fs::is_regular_file(app / "maps" / "customs" / "map.json"));
  EXPECT_TRUE(fs::is_directory(app / "data"));
  EXPECT_NE(test::read_file(prefix / "share" / "applications" / "velgan-atlas.desktop")
                .find("MimeType=x-scheme-handler/zeduziravar;"),
            std::string::npos);
  for (const char* size : {"32x32", "128x128", "256x256"})
    EXPECT_TRUE(fs::is_regular_file(prefix / "share/icons/hicolor" / size / "apps/velgan-atlas.png")) << size;

  // A fresh home gives the program no earlier settings or log; the runtime folder gets owner-only
  // permissions.
  test::TempDir home;
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all);
  const fs::path log = home / ".local/state" / build::identifier / "logs/velgan-atlas.log";
  const fs::path link = prefix / "bin" / "velgan-atlas";
  // The child starts the program through the installed link, so finding its maps depends on
  // resolving that link.
  pid_t child = fork();
  if (child == 0) {
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    // With these unset, the log path built above comes from the temporary HOME alone.
    for (const char* v : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME",
                          "DBUS_SESSION_BUS_ADDRESS"})
      unsetenv(v);
    // Exit codes 126 and 127 mark a failed redirect or exec; the parent never reads them, so a
    // failed start shows only as missing log text.
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(126);
    execl(link.c_str(), link.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  // The remote configuration's step comes after the map catalogue's.
  const std::string late_step = "uzak yapılandırma alınmayacak";
  std::string text;
  // Polls up to 600 × 50 ms = 30 s, rereading the whole log each time, until the late step
  // appears.
  for (int i = 0; i < 600 && text.find(late_step) == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
    text = test::read_file(log);
  }
  // The program does not end on its own, so it is killed and then reaped.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  // The level prefix is part of the match, so the start line must have been logged at INFO.
  EXPECT_NE(text.find("INFO " + start_line_text()), std::string::npos) << text;
  EXPECT_NE(text.find(late_step), std::string::npos) << text;
  EXPECT_EQ(text.find("harita kataloğu yüklenemedi"), std::string::npos) << text;
}

}  // namespace
}  // namespace va
