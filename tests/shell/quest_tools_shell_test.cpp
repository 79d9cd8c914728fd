// The quest tools from the main window's page in the real shell: the history import over a game log
// tree, the event that follows it, and a backup file written and previewed through the commands.
#include <gtest/gtest.h>

#include "quests/commands.hpp"
#include "quests/store.hpp"
#include "settings/store.hpp"
#include "shell/shell_harness.hpp"
#include "support/game_log_writer.hpp"

namespace va {
namespace {

using ojson = nlohmann::ordered_json;
using test::ShellHarness;
using test::Step;
using va::testing::app_line;
using va::testing::GameLogWriter;
using va::testing::quest_notice_lines;

// The two steps run in order in the main page, so the export in the second step sees the three
// events the first step imported.
TEST(ShellQuestTools, PageImportsHistoryHearsTheChangeAndPreviewsItsOwnBackup) {
  if (!test::have_display()) GTEST_SKIP() << "needs an X display";
  test::TempDir dir;
  GameLogWriter logs(dir / "Logs");
  // One session folder, which the import reports as sessions_scanned 1.
  auto s = logs.session("log_2024.05.01_09-00-00_0.16.1");
  // The session's application log names its mode, so all three notices count as pve and
  // unknown_mode_sessions stays 0.
  GameLogWriter::append(s / "application_000.log", app_line("2024-05-01 10:00:00.000 +03:00", "Session mode: PVE"));
  std::string notices;
  // For i = 0, 1 and 2, each notice gets its own minute, its own number (10, 11, 12), a
  // 24-character id (23 'b' plus the digit) and its own timestamp, and the import then finds and
  // adds three events.
  for (int i = 0; i < 3; ++i) {
    notices += quest_notice_lines("2024-05-01 10:0" + std::to_string(i + 1) + ":00.000 +03:00", 10 + i,
                                  std::string(23, 'b') + std::to_string(i), 1714550000 + i);
  }
  GameLogWriter::append(s / "notifications_000.log", notices);
  const std::string backup = (dir / "backup.json").string();

  ShellHarness h;
  quests::register_quest_commands(h.table());
  h.on_setup = [&](AppHandle& app) {
    // The stored settings carry logs_dir, the only way the written log tree is handed to the shell
    // here.
    app.registry().manage(quests::open_quest_store(dir / "data"));
    auto conn = create_settings_schema(":memory:");
    ASSERT_TRUE(conn);
    auto db = std::make_shared<AppDb>();
    db->conn = std::move(*conn);
    Settings settings;
    settings.logs_dir = logs.logs();
    ASSERT_TRUE(store_settings(db->conn, settings));
    app.registry().manage(db);
  };

  // The listen call is awaited and nextEvent is set up before the import starts, so the event
  // cannot arrive unheard; nextEvent resolves with "timeout" after 3000 ms.
  h.add({"main", R"JS(
    await call("shell:listen", { event: "quests_changed" });
    const heard = nextEvent("quests_changed");
    const imported = await call("quest_import_history");
    return { imported, heard: await heard };)JS",
         [](const ojson& r) {
           EXPECT_EQ(r["imported"]["ok"].dump(),
                     R"({"sessions_scanned":1,"events_found":3,"events_added":3,"regular":0,"pve":3,)"
                     R"("unknown_mode_sessions":0})");
           // A missed event would give the string "timeout" instead of this object.
           EXPECT_EQ(r["heard"], ojson({{"mode", "pve"}}));
         }});
  // The path goes into the script through ojson dump, so it lands as a quoted, escaped JS string
  // literal.
  h.add({"main", R"JS(
    const path = )JS" + ojson(backup).dump() + R"JS(;
    return { exported: await call("progress_export", { path }),
             preview: await call("progress_import_preview", { path }) };)JS",
         [](const ojson& r) {
           // No objective was counted, so counters is 0; the preview reports events_new 0 because
           // the store already holds all three events.
           EXPECT_EQ(r["exported"]["ok"].dump(), R"({"events":3,"counters":0})");
           EXPECT_EQ(r["preview"]["ok"].dump(),
                     R"({"valid":true,"error":null,"events_total":3,"events_new":0,"counters":0,"modes":["pve"]})");
         }});
  EXPECT_EQ(h.run(), 0);
}

}  // namespace
}  // namespace va
