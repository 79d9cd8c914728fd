// Diagnostics in the real shell with the real start-up hook and command table: the main window's
// page learns of the last run's crash and clears it, logs a script error, and asks for the report,
// which this build (without a diagnostics endpoint) cannot send.
#include <gtest/gtest.h>

#include <filesystem>

#include "build_settings.hpp"
#include "lib/log.hpp"
#include "lib/setup.hpp"
#include "shell/shell_harness.hpp"
#include "support/temp_dir.hpp"

namespace va {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

TEST(DiagShell, CrashMarkerErrorLineAndReportFromThePage) {
  if (!test::have_display()) GTEST_SKIP() << "needs an X display";
  if (std::string(build::diag_endpoint).find_first_not_of(" \t") != std::string::npos)
    GTEST_SKIP() << "this build has a diagnostics endpoint";
  test::ShellHarness h;
  h.use_table(build_command_table());
  fs::path logs;
  h.on_setup = [&](AppHandle& app) {
    ASSERT_TRUE(app.paths().log_dir);
    logs = *app.paths().log_dir;
    // The previous run panicked.
    fs::create_directories(logs);
    test::write_file(logs / kCrashFlagName, "1");
    (void)setup(app);
  };
  h.add({"main", R"JS(
    return { before: await call("diag_pending_crash"), cleared: await call("diag_clear_crash"),
             after: await call("diag_pending_crash"),
             logged: await call("diag_log_ui_error", { message: "boom C:\\Users\\ab\\x.txt" }) };)JS",
         [](const ojson& r) {
           EXPECT_EQ(r["before"], ojson({{"ok", true}}));
           EXPECT_EQ(r["cleared"], ojson({{"ok", nullptr}}));
           EXPECT_EQ(r["after"], ojson({{"ok", false}}));
           EXPECT_EQ(r["logged"], ojson({{"ok", nullptr}}));
         }});
  h.add({"main", R"JS(
    const report = await call("diag_report", {}, 15000);
    const sent = await call("diag_report_send", { report: report.ok }, 15000);
    const refused = await call("diag_report_send", { report: { app_version: "1.1.2" } }, 15000);
    return { report, sent, refused };)JS",
         [](const ojson& r) {
           ASSERT_TRUE(r["report"].contains("ok")) << r.dump();
           const auto& rep = r["report"]["ok"];
           EXPECT_EQ(rep["app_version"], "1.1.2");
           EXPECT_EQ(rep["os"].get<std::string>().rfind("Linux", 0), 0u) << rep["os"];
           bool started = false;
           for (const auto& l : rep["last_lines"])
             started = started || l.get<std::string>().find("Velgan Atlas 1.1.2 başladı") != std::string::npos;
           EXPECT_TRUE(started) << rep["last_lines"].dump();
           EXPECT_EQ(rep["data"].size(), 14u);
           EXPECT_EQ(rep["settings_summary"].size(), 14u);
           EXPECT_EQ(r["sent"], ojson({{"err", "no_endpoint"}}));
           EXPECT_NE(r["refused"]["err"].get<std::string>().find("missing field `os`"), std::string::npos);
         }});
  EXPECT_EQ(h.run(), 0);
  EXPECT_FALSE(fs::exists(logs / kCrashFlagName));
  const std::string log = test::read_file(logs / kLogFileName);
  EXPECT_NE(log.find(" WARN arayüz hatası: boom <yol>\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace va
