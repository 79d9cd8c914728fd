// The diagnostic report: the log's last lines from both files, the settings summary, the shared
// state it reads one lock at a time, and the system text.
#include "diag/report.hpp"

#include <gtest/gtest.h>

#include "data/cache.hpp"
#include "data/service.hpp"
#include "lib/app.hpp"
#include "lib/log.hpp"
#include "settings/store.hpp"
#include "state/worker.hpp"
#include "support/temp_dir.hpp"

namespace va {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

// Builds prefix+i for i from from to to inclusive, each followed by eol; numbered("b ", 1, 3)
// gives "b 1\nb 2\nb 3\n".
std::string numbered(const std::string& prefix, int from, int to, const std::string& eol = "\n") {
  std::string out;
  for (int i = from; i <= to; ++i) out += prefix + std::to_string(i) + eol;
  return out;
}

// Clears the process-wide log state before and after each test, so open() ties the log to this
// fixture's fresh temporary folder.
class LogLines : public ::testing::Test {
 protected:
  void SetUp() override { detail::reset_log_for_tests(); }
  void TearDown() override { detail::reset_log_for_tests(); }
  void open() { open_log(dir.path()); }
  TempDir dir;
};

// 150 backup lines plus 100 current lines exceed 200 by 50. The oldest 50 backup lines are
// therefore dropped: indices 0 to 99 hold backup 51 to 150 and indices 100 to 199 hold the current
// file.
TEST_F(LogLines, TakeTheLastTwoHundredAcrossBackupAndCurrentFile) {
  write_file(dir / kLogBackupName, numbered("backup ", 1, 150));
  write_file(dir / kLogFileName, numbered("current ", 1, 100));
  open();
  auto lines = read_last_log_lines();
  ASSERT_EQ(lines.size(), 200u);
  EXPECT_EQ(lines.front(), "backup 51");
  EXPECT_EQ(lines[99], "backup 150");
  EXPECT_EQ(lines[100], "current 1");
  EXPECT_EQ(lines.back(), "current 100");
}

TEST_F(LogLines, DropLineEndsAndBlankLinesAndRedactEachLine) {
  // CRLF and LF end lines, but a lone CR inside a line stays. Lines of only white space,
  // multi-byte or not, are dropped. A file path becomes a tag, the invalid byte becomes the
  // replacement character, and a final line without an end is kept.
  write_file(dir / kLogFileName, std::string("a\r\n\n   \n\t \r\nb\rc\n") + "open C:\\Users\\ab\\x.txt failed\n" +
                                     "\xE2\x80\x83\n" + "bad \xFF byte\n" + "last without end");
  open();
  EXPECT_EQ(read_last_log_lines(), (std::vector<std::string>{"a", "b\rc", "open <yol> failed",
                                                             "bad \xEF\xBF\xBD byte", "last without end"}));
}

TEST_F(LogLines, NoLogFileGivesNoLines) {
  // Before the log is set up there is nothing to read, even with files on disk.
  write_file(dir / kLogFileName, "early\n");
  EXPECT_TRUE(read_last_log_lines().empty());
  // Set up, but both files are gone.
  open();
  // Only the current file was written, so removing it leaves neither file.
  fs::remove(dir / kLogFileName);
  EXPECT_TRUE(read_last_log_lines().empty());
  // Only the current file.
  write_file(dir / kLogFileName, "only\n");
  EXPECT_EQ(read_last_log_lines(), std::vector<std::string>{"only"});
}

TEST(SettingsSummary, FixedWordsFromTheSettings) {
  // A default Settings maps to these fixed words; folders appear only as auto or custom, never as
  // their path text.
  Settings s;
  auto summary = summarize_settings(s, std::nullopt);
  const std::map<std::string, std::string> defaults = {
      {"alerts_desktop", "true"}, {"delete_screenshots", "false"}, {"discord_presence", "false"},
      {"game_language", "en"},    {"language", "tr"},              {"logs_dir", "auto"},
      {"minimap", "false"},       {"phone", "false"},              {"price_hotkey", "true"},
      {"price_hover", "false"},   {"screenshots_dir", "auto"},     {"screenshots_onedrive", "false"},
      {"streamer_mode", "false"}, {"telemetry", "false"}};
  EXPECT_EQ(summary, defaults);

  struct Case {
    std::string language;
    std::optional<fs::path> setting, default_dir;
    std::string expect_language, expect_dir, expect_onedrive;
  } cases[] = {
      {"EN", std::nullopt, std::nullopt, "other", "auto", "false"},
      {"de", std::nullopt, std::nullopt, "other", "auto", "false"},
      {"ru", "/home/p/OneDrive - Work/Shots", std::nullopt, "ru", "custom", "true"},
      {"en", "/home/p/MyOneDrive/Shots", "/home/p/OneDrive/x", "en", "custom", "false"},
      // Without a setting the default folder is tested.
      {"tr", std::nullopt, "/home/p/onedrive/Documents/Velgan Derozivo/Screenshots", "tr", "auto", "true"},
      {"tr", fs::path(), std::nullopt, "tr", "auto", "false"},
  };
  for (const auto& c : cases) {
    Settings t;
    t.language = c.language;
    t.screenshots_dir = c.setting;
    auto m = summarize_settings(t, c.default_dir);
    SCOPED_TRACE(c.language);
    EXPECT_EQ(m["language"], c.expect_language);
    EXPECT_EQ(m["screenshots_dir"], c.expect_dir);
    EXPECT_EQ(m["screenshots_onedrive"], c.expect_onedrive);
  }
}

// Fixed version and OS text, and no default screenshots folder, so reports do not depend on the
// machine; the OS text carries an IPv4 address the report must redact.
DiagReportInputs fixed_inputs() {
  DiagReportInputs in;
  in.app_version = "1.1.2";
  in.os_text = [] { return std::string("Linux 6.1.0 (Test OS at 10.1.2.3)"); };
  in.default_screenshots_dir = [] { return std::optional<fs::path>(); };
  return in;
}

TEST(Report, WithoutSharedStateEverythingFallsBackAndTheJsonKeepsItsOrder) {
  detail::reset_log_for_tests();
  // A bare AppHandle manages no AppState or DataService, so every section falls back: default
  // settings, watchers false, and empty data and log lines.
  AppHandle app;
  DiagReport r = build_diag_report(app, fixed_inputs());
  EXPECT_EQ(r.app_version, "1.1.2");
  EXPECT_EQ(r.os, "Linux 6.1.0 (Test OS at <ip>)");
  EXPECT_EQ(r.settings_summary["language"], "tr");
  EXPECT_EQ(r.watchers, (std::map<std::string, bool>{{"logs", false}, {"screenshots", false}}));
  EXPECT_TRUE(r.data.empty());
  EXPECT_TRUE(r.last_lines.empty());

  // diag_report_json returns an ordered_json, so iteration yields keys in insertion order.
  // settings_summary is a sorted map, so its first key is alerts_desktop.
  auto j = diag_report_json(r);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"app_version", "os", "settings_summary", "watchers", "data", "last_lines"}));
  EXPECT_EQ(j["settings_summary"].begin().key(), "alerts_desktop");
  EXPECT_EQ(j["watchers"].dump(), R"({"logs":false,"screenshots":false})");
  EXPECT_EQ(j["last_lines"], nlohmann::ordered_json::array());
}

TEST(Report, ReadsStoredSettingsWatchersAndRedactedDatasetErrors) {
  detail::reset_log_for_tests();
  TempDir dir;
  AppHandle app;
  auto state = std::make_shared<AppState>();
  state->db = std::make_shared<AppDb>();
  // The settings go through a real schema and store, then the connection moves into the managed
  // AppState, so the report reads what was written.
  auto db = create_settings_schema((dir / "velgan-atlas.db").string());
  ASSERT_TRUE(db);
  Settings stored;
  stored.language = "EN";
  stored.logs_dir = dir.path();
  stored.alerts.desktop = false;
  ASSERT_TRUE(store_settings(*db, stored));
  state->db->conn = std::move(*db);
  state->live = std::make_shared<LiveStateCell>();
  state->live->state.logs_watching = true;
  app.registry().manage(state);

  // The service's dataset slots all appear in the report. One slot gets an error text holding a
  // URL, which the report must turn into a tag.
  auto svc = std::make_shared<DataService>("https://relay.invalid/v1/", "https://up.invalid/", "ua", SnapshotIndex{},
                                           nullptr, open_memory_data_cache());
  svc->with_store([](DataStore& s) { s.slots["items.en"].last_error = "connect https://relay.test/v1/items fails"; });
  app.registry().manage(svc);

  DiagReport r = build_diag_report(app, fixed_inputs());
  EXPECT_EQ(r.settings_summary["language"], "other");
  EXPECT_EQ(r.settings_summary["logs_dir"], "custom");
  EXPECT_EQ(r.settings_summary["alerts_desktop"], "false");
  EXPECT_EQ(r.watchers, (std::map<std::string, bool>{{"logs", true}, {"screenshots", false}}));
  ASSERT_EQ(r.data.size(), 14u);
  auto items = std::find_if(r.data.begin(), r.data.end(), [](const auto& d) { return d.key == "items.en"; });
  ASSERT_NE(items, r.data.end());
  EXPECT_EQ(items->last_error, "connect <adres> fails");
  // Written as the dataset status list writes it.
  EXPECT_EQ(diag_report_json(r)["data"], serialize_status_list(r.data));
}

TEST(Report, UnreadableSettingsGiveTheDefaults) {
  detail::reset_log_for_tests();
  AppHandle app;
  auto state = std::make_shared<AppState>();
  state->db = std::make_shared<AppDb>();
  // A database without the settings table: every read fails.
  auto db = Database::open_memory();
  ASSERT_TRUE(db);
  state->db->conn = std::move(*db);
  app.registry().manage(state);
  DiagReport r = build_diag_report(app, fixed_inputs());
  // Comparing with the summary of a default Settings shows the failed read is replaced by defaults
  // rather than left empty.
  EXPECT_EQ(r.settings_summary, summarize_settings(Settings{}, std::nullopt));
  EXPECT_EQ(r.settings_summary["alerts_desktop"], "true");
  EXPECT_EQ(r.settings_summary["screenshots_dir"], "auto");
  // No live state in this AppState either.
  EXPECT_EQ(r.watchers["logs"], false);
}

// A built report is redacted to the end: scrubbing it once more, as before it is sent, changes
// nothing, even where a word glued to digits or to a chain of shortened IPv6 addresses hides from
// the rules until its neighbours have become tags.
TEST_F(LogLines, ABuiltReportPassesASecondScrubUnchanged) {
  // The chain glues digits, three shortened IPv6 forms and a computer name with no separators. The
  // expected output shows each piece ending as its own tag.
  const std::string chain = "1234567ab::cdeeab::cdeeab::cdeeDESKTOP-ABCD";
  // The second line glues a run of digits to a URL with a query, which must become a number tag
  // followed by an address tag.
  write_file(dir / kLogFileName, "at " + chain + "\nbuild 20261217https://relay.example/v1/items?key=s3cr3t\n");
  open();
  AppHandle app;
  auto svc = std::make_shared<DataService>("https://relay.invalid/v1/", "https://up.invalid/", "ua", SnapshotIndex{},
                                           nullptr, open_memory_data_cache());
  svc->with_store([&](DataStore& s) { s.slots["items.en"].last_error = "connect " + chain; });
  app.registry().manage(svc);
  DiagReportInputs in = fixed_inputs();
  in.app_version = "1.1.2+" + chain;
  in.os_text = [chain] { return "Linux " + chain; };

  const DiagReport built = build_diag_report(app, in);
  ASSERT_EQ(built.last_lines.size(), 2u);
  EXPECT_EQ(built.last_lines[0], "at <sayı><ip><ip><ip><bilgisayar>");
  EXPECT_EQ(built.last_lines[1], "build <sayı><adres>");
  EXPECT_EQ(built.os, "Linux <sayı><ip><ip><ip><bilgisayar>");
  DiagReport again = built;
  // Scrubbing a copy again and comparing the JSON of both shows the built report is already at a
  // fixed point.
  scrub_diag_report(again);
  EXPECT_EQ(diag_report_json(again), diag_report_json(built));
  // The send keeps this report.
  EXPECT_EQ(diag_report_json(built_report(app)->last()), diag_report_json(built));
}

TEST(OsText, LinuxWithReleaseAndPrettyName) {
  const std::string debian = "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n";
  struct Case {
    std::optional<std::string> release, os_release;
    std::string expected;
  } cases[] = {
      {"6.1.0-28-amd64", debian, "Linux 6.1.0-28-amd64 (Debian GNU/Linux 12 (bookworm))"},
      {"6.1.0", std::nullopt, "Linux 6.1.0"},
      {"6.1.0", "ID=debian\n", "Linux 6.1.0"},
      {"6.1.0", "PRETTY_NAME='Single Quoted'\n", "Linux 6.1.0 (Single Quoted)"},
      {"6.1.0", "PRETTY_NAME=Bare\r\n", "Linux 6.1.0 (Bare)"},
      {"6.1.0", "PRETTY_NAME=\"Say \\\"hi\\\"\"", "Linux 6.1.0 (Say \"hi\")"},
      {std::nullopt, std::nullopt, "Linux"},
  };
  // PRETTY_NAME is taken with double or single quotes removed, backslash escapes undone and a
  // trailing CR dropped. Without it, or without the text, only the release follows Linux, and with
  // no release the result is just Linux.
  for (const auto& c : cases) EXPECT_EQ(linux_os_text(c.release, c.os_release), c.expected);
  // rfind from position 0 only matches at the start, so this checks the live text begins with
  // Linux.
  EXPECT_EQ(current_os_text().rfind("Linux", 0), 0u);
}

}  // namespace
}  // namespace va
