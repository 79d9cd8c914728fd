// Diagnostics in the real shell with the real start-up hook and command table: the main window's
// page learns of the last run's crash and clears it, logs a script error, and asks for the report,
// which this build (without a diagnostics endpoint) cannot send; and the program's own main page
// offers the crash review and shows the report in its diagnostics panel.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/command_table.hpp"
#include "app/setup.hpp"
#include "build_settings.hpp"
#include "lib/log.hpp"
#include "settings/store.hpp"
#include "shell/picture_check.hpp"
#include "shell/shell_harness.hpp"
#include "support/own_display.hpp"
#include "support/temp_dir.hpp"

// X11 last: its macros would clash with the headers above.
#include "shell/x_process.hpp"

namespace va {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

// A crash flag is planted in the log folder before setup runs, so the start-up hook sees a crash
// from a previous run.
TEST(DiagShell, CrashMarkerErrorLineAndReportFromThePage) {
  if (!test::have_display()) GTEST_SKIP() << "needs an X display";
  // The send step expects no_endpoint, which only holds when the build's endpoint is blank. An
  // endpoint of only spaces and tabs counts as blank.
  if (std::string(build::diag_endpoint).find_first_not_of(" \t") != std::string::npos)
    GTEST_SKIP() << "this build has a diagnostics endpoint";
  test::ShellHarness h;
  // Uses the program's real command table, so the diag commands run their production handlers.
  h.use_table(build_command_table());
  fs::path logs;
  h.on_setup = [&](AppHandle& app) {
    ASSERT_TRUE(app.paths().log_dir);
    logs = *app.paths().log_dir;
    // The previous run panicked.
    fs::create_directories(logs);
    // The flag has to exist before setup(app) runs, because the start-up hook checks for it then.
    test::write_file(logs / kCrashFlagName, "1");
    (void)setup(app);
  };
  h.add({"main", R"JS(
    return { before: await call("diag_pending_crash"), cleared: await call("diag_clear_crash"),
             after: await call("diag_pending_crash"),
             logged: await call("diag_log_ui_error", { message: "boom C:\\Users\\ab\\x.txt" }) };)JS",
         [](const ojson& r) {
           // pending is true, clearing succeeds, and pending then reads false in the same step.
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
           // setup writes a start-up line to the log, and that line must appear among the report's
           // last lines.
           for (const auto& l : rep["last_lines"])
             started = started || l.get<std::string>().find("Velgan Atlas 1.1.2 başladı") != std::string::npos;
           EXPECT_TRUE(started) << rep["last_lines"].dump();
           // The data section and the settings summary each hold 14 entries.
           EXPECT_EQ(rep["data"].size(), 14u);
           EXPECT_EQ(rep["settings_summary"].size(), 14u);
           EXPECT_EQ(r["sent"], ojson({{"err", "no_endpoint"}}));
           // A report without every field is rejected, and the error names the missing os field.
           EXPECT_NE(r["refused"]["err"].get<std::string>().find("missing field `os`"), std::string::npos);
         }});
  EXPECT_EQ(h.run(), 0);
  // diag_clear_crash removed the flag file, so after the run it no longer exists.
  EXPECT_FALSE(fs::exists(logs / kCrashFlagName));
  const std::string log = test::read_file(logs / kLogFileName);
  // The path-like part of the logged message is replaced by the placeholder, and the line is
  // written at WARN level.
  EXPECT_NE(log.find(" WARN arayüz hatası: boom <yol>\n"), std::string::npos) << log;
}

// Stored settings (English, first run done) let the real main page open straight to the crash
// prompt.
TEST(DiagShell, TheMainPageOffersTheCrashReviewAndShowsTheReport) {
  // Pictures are taken on a display of the test's own, so no window of another test covers ours.
  test::OwnDisplay display;
  if (!display.ok()) GTEST_SKIP() << "needs Xvfb and openbox";
  // The shell is pointed at the private display before the harness opens any window.
  setenv("DISPLAY", display.name().c_str(), 1);
  test::ShellHarness h;
  {
    // The database is written under the harness home, in the data folder of the build identifier.
    auto db = create_settings_schema((h.home() / "data" / build::identifier / "velgan-atlas.db").string());
    ASSERT_TRUE(db);
    Settings s;
    s.language = "en";
    s.first_run_done = true;
    ASSERT_TRUE(store_settings(*db, s));
  }
  h.use_table(build_command_table());
  fs::path logs;
  h.on_setup = [&](AppHandle& app) {
    logs = *app.paths().log_dir;
    fs::create_directories(logs);
    test::write_file(logs / kCrashFlagName, "1");
    (void)setup(app);
  };
  const fs::path shots = fs::path(VA_SOURCE_DIR) / "test-artifacts";
  // wait polls up to 300 times at 50 ms, about 15 s. The extra 400 ms lets focus and painting
  // settle before the picture.
  h.add({"main", R"JS(
    const wait = async (sel) => {
      for (let i = 0; i < 300 && !document.querySelector(sel); ++i) await new Promise((r) => setTimeout(r, 50));
      return document.querySelector(sel);
    };
    const dialog = await wait(".va-crash");
    await new Promise((r) => setTimeout(r, 400));
    return { dialog: dialog !== null, title: dialog?.querySelector("h2")?.textContent ?? null,
             focused: document.activeElement?.getAttribute("data-action") ?? null };)JS",
         [&](const ojson& r) {
           EXPECT_EQ(r["dialog"], true) << r.dump();
           EXPECT_TRUE(r["title"].is_string());
           // Initial focus rests on the review button.
           EXPECT_EQ(r["focused"], "crash-review");
           EXPECT_TRUE(test::save_own_window_x11("Velgan Atlas", shots / "diag-crash-prompt.png"));
           EXPECT_TRUE(test::holds_a_drawn_window(shots / "diag-crash-prompt.png"));
         }});
  // Clicking review closes the prompt and fills the diagnostics panel. The flag is gone
  // afterwards, so pending reads false.
  h.add({"main", R"JS(
    document.querySelector('[data-action="crash-review"]').click();
    const wait = async (sel) => {
      for (let i = 0; i < 300 && !document.querySelector(sel); ++i) await new Promise((r) => setTimeout(r, 50));
      return document.querySelector(sel);
    };
    const lines = await wait('[data-section="lines"] pre');
    await wait('[data-section="data"] tbody tr');
    await new Promise((r) => setTimeout(r, 400));
    const os = [...document.querySelectorAll('[data-section="versions"] dd')].map((d) => d.textContent);
    return { lines: lines?.textContent ?? null, rows: document.querySelectorAll('[data-section="data"] tbody tr').length,
             dialog: document.querySelector(".va-crash") !== null, versions: os,
             pending: await call("diag_pending_crash") };)JS",
         [&](const ojson& r) {
           ASSERT_TRUE(r["lines"].is_string()) << r.dump();
           EXPECT_NE(r["lines"].get<std::string>().find("Velgan Atlas 1.1.2 başladı"), std::string::npos);
           EXPECT_EQ(r["rows"], 14);
           EXPECT_EQ(r["dialog"], false);
           EXPECT_EQ(r["versions"][0], "1.1.2");
           // versions[0] holds the app version and versions[2] the OS string.
           EXPECT_EQ(r["versions"][2].get<std::string>().rfind("Linux", 0), 0u) << r["versions"];
           EXPECT_EQ(r["pending"], ojson({{"ok", false}}));
           EXPECT_TRUE(test::save_own_window_x11("Velgan Atlas", shots / "diag-panel.png"));
           EXPECT_TRUE(test::holds_a_drawn_window(shots / "diag-panel.png"));
         }});
  // The run must end with exit code 0 after both picture steps.
  EXPECT_EQ(h.run(), 0);
}

}  // namespace
}  // namespace va
