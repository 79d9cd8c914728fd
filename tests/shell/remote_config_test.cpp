// A cached demand for a newer program version, end to end: the real start-up hook, command table
// and verdict check in the real shell, called from the main window's page; then the real
// executable with the same database, which switches the log parser off once at start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/command_table.hpp"
#include "app/run.hpp"
#include "app/setup.hpp"
#include "app_config/state.hpp"
#include "build_settings.hpp"
#include "settings/store.hpp"
#include "shell/shell_harness.hpp"
#include "support/temp_dir.hpp"

namespace va {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ojson = nlohmann::ordered_json;

// The minimum version is set high enough that the verdict comes out as update required, and the
// kill switch names log_parser.
constexpr const char* kCachedDemand =
    R"([{"key":"min_supported_version","value":"9.0.0"},{"key":"kill_switches","value":["log_parser"]}])";

// An ASSERT failing here only returns from this helper, so the calling test keeps running.
void seed_cache(const fs::path& data_home) {
  auto db = create_settings_schema((data_home / build::identifier / "velgan-atlas.db").string());
  ASSERT_TRUE(db);
  ASSERT_TRUE(write_setting_text(*db, kRemoteConfigCacheKey, kCachedDemand));
}

// The search restarts at pos + 1, so overlapping hits count: "aa" in "aaa" gives 2.
size_t count_of(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t pos = hay.find(needle); pos != std::string::npos; pos = hay.find(needle, pos + 1)) ++n;
  return n;
}

TEST(RemoteConfigShell, ACachedDemandAnswersThePagesCalls) {
  if (!test::have_display()) GTEST_SKIP() << "needs an X display";
  test::ShellHarness h;
  // The cache must be written before setup runs, into the data folder the harness sets as
  // XDG_DATA_HOME.
  seed_cache(h.home() / "data");
  h.use_table(build_command_table());
  // With the verdict check in the dispatcher, commands that change state answer err
  // update_required while reads still answer.
  h.use_update_check(remote_config_update_required);
  // The result of setup is ignored on purpose; the test checks the registry state instead.
  h.on_setup = [](AppHandle& app) {
    (void)setup(app);
    // Features outside the commands ask the same state through the registry.
    EXPECT_TRUE(kill_switch_active(app, "log_parser"));
    EXPECT_TRUE(update_required(app));
  };
  h.add({"main", R"JS(
    return { config: await call("remote_config"), map: await call("select_map", { id: "customs" }),
             items: await call("get_items", { lang: "en" }),
             quest: await call("quest_set_status", { mode: "regular", task_id: "abc", status: "done" }),
             state: await call("get_state") };)JS",
         [](const ojson& r) {
           // The ASSERT stops the check before any later line indexes a missing key.
           ASSERT_TRUE(r.contains("config")) << r.dump();
           EXPECT_EQ(r["config"]["ok"]["update_required"], true);
           EXPECT_EQ(r["config"]["ok"]["kill_switches"], ojson::array({"log_parser"}));
           EXPECT_EQ(r["map"]["ok"]["phase"], "Menu");
           EXPECT_TRUE(r["map"]["ok"]["map_id"].is_null());
           // get_items still answers, with a null ok value.
           EXPECT_EQ(r["items"], ojson({{"ok", nullptr}}));
           EXPECT_EQ(r["quest"], ojson({{"err", "update_required"}}));
           EXPECT_EQ(r["state"]["ok"]["phase"], "Menu");
         }});
  EXPECT_EQ(h.run(), 0);
}

TEST(RemoteConfigExecutable, SwitchesTheLogParserOffOnceAndFetchesNothingWithoutABackend) {
  if (!test::have_display()) GTEST_SKIP() << "needs an X display";
  const fs::path exe = fs::path(VA_BINARY_DIR) / "velgan-atlas";
  ASSERT_TRUE(fs::exists(exe));
  test::TempDir home;
  fs::create_directories(home.path() / "run");
  fs::permissions(home.path() / "run", fs::perms::owner_all);
  // In the child XDG_DATA_HOME is unset, so the executable looks under .local/share of HOME.
  seed_cache(home.path() / ".local/share");
  const fs::path log = home.path() / ".local/state" / build::identifier / "logs/velgan-atlas.log";

  // The child gets a fresh environment, silences its output and becomes the executable; exit code
  // 127 marks a failed exec.
  pid_t child = fork();
  if (child == 0) {
    setenv("HOME", home.path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home.path() / "run").c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    for (const char* v : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME",
                          "DBUS_SESSION_BUS_ADDRESS"})
      unsetenv(v);
    freopen("/dev/null", "w", stdout);
    freopen("/dev/null", "w", stderr);
    execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(child, 0);
  // Polls the log file every 50 ms, up to 600 times (about 30 s), until this line shows up.
  const std::string not_started = "INFO uzak yapılandırma alınmayacak: sunucu adresi yapılandırılmamış";
  std::string text;
  for (int i = 0; i < 600 && text.find(not_started) == std::string::npos; ++i) {
    std::this_thread::sleep_for(50ms);
    text = test::read_file(log);
  }
  // SIGKILL ends the child without waiting for it to close, and waitpid then reaps it.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  // The log must hold each line exactly once, so the switch is applied once at start and no fetch
  // is attempted.
  EXPECT_EQ(count_of(text, "WARN uzak yapılandırma: log_parser kapatıldı (log olayları işlenmiyor)"), 1u) << text;
  EXPECT_EQ(count_of(text, not_started), 1u) << text;
}

}  // namespace
}  // namespace va
