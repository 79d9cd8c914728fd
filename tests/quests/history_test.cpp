// The quest history import over real log folders written the way the game writes them, into a
// quest store on a real database file.
#include "quests/history.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "quest_tools_fixture.hpp"
#include "support/game_log_writer.hpp"

using namespace va;
using namespace va::quests;
using va::quests::testing::QuestToolsTest;
using va::testing::app_line;
using va::testing::GameLogWriter;
using va::testing::notif_line;
using va::testing::quest_notice_lines;
using nlohmann::json;

namespace {

const std::string kDay = "2024-05-01 ";
std::string at(const std::string& hhmm) { return kDay + hhmm + ":00.000 +03:00"; }
std::string task(char c) { return std::string(23, 'a') + c; }
constexpr long long kDt = 1714550000;

class QuestHistory : public QuestToolsTest {
 protected:
  void SetUp() override {
    QuestToolsTest::SetUp();
    ASSERT_TRUE(fakes::set_logs_dir(app, logs.logs()));
  }
  GameLogWriter logs{dir.path() / "Logs"};
};

TEST_F(QuestHistory, NoticesTakeTheModeOfTheirSessionAndARerunAddsNothing) {
  auto a = logs.session("log_2024.05.01_09-00-00_0.16.1");
  GameLogWriter::append(a / "application_000.log", app_line(at("08:59"), "Loading profile") +
                                                       app_line(at("10:00"), "Session mode: PVE") +
                                                       app_line(at("11:00"), "Session mode: Regular"));
  GameLogWriter::append(a / "notifications_000.log", quest_notice_lines(at("09:00"), 10, task('1'), kDt) +
                                                         quest_notice_lines(at("10:00"), 12, task('2'), kDt + 1) +
                                                         quest_notice_lines(at("11:30"), 11, task('3'), kDt + 2));
  logs.session("log_2024.05.02_09-00-00_0.16.1");

  fakes::LogCapture log;
  auto r = call("quest_import_history");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(),
            R"({"sessions_scanned":2,"events_found":3,"events_added":3,"regular":2,"pve":1,"unknown_mode_sessions":1})");
  EXPECT_EQ(log.lines_with("geçmiş loglardan görev içe aktarma: 2 oturum, 3 olay, 3 yeni").size(), 1u);
  EXPECT_EQ(emitted_modes(), (std::vector<std::string>{"regular", "pve"}));

  auto events = query_quest_events(conn(), kAllEventsSql, std::nullopt);
  ASSERT_TRUE(events);
  EXPECT_EQ(*events, (std::vector<QuestEvent>{
                         {task('1'), kDt * 1000, GameMode::Regular, QuestEventSource::Import, QuestEventKind::Started},
                         {task('2'), (kDt + 1) * 1000, GameMode::Pve, QuestEventSource::Import, QuestEventKind::Finished},
                         {task('3'), (kDt + 2) * 1000, GameMode::Regular, QuestEventSource::Import, QuestEventKind::Failed},
                     }));

  clear_emitted();
  r = call("quest_import_history");
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["events_found"], 3);
  EXPECT_EQ((*r)["regular"], 2);
  EXPECT_EQ((*r)["events_added"], 0);
  EXPECT_TRUE(sink->taken().empty());
}

// A notice belongs to the stamped line that opened its text, however the text ends: cut short by
// the next stamped line or by the end of its file, or read after a line far longer than a piece.
TEST_F(QuestHistory, ANoticeKeepsTheStampOfTheLineThatOpenedIt) {
  auto s = logs.session("log_1");
  GameLogWriter::append(s / "application_000.log",
                        app_line(at("10:00"), "Session mode: PVE") + app_line(at("11:00"), "Session mode: Regular"));
  auto one_line_body = [](const std::string& id, long long dt) {
    return R"({"message":{"type":12,"templateId":")" + id + R"( 0","dt":)" + std::to_string(dt) + "}}\n";
  };
  // Opened in the pve hour, its text is only finished by the regular hour's next stamped line.
  GameLogWriter::append(s / "notifications_000.log",
                        notif_line(at("10:30"), "Got notification | ChatMessageReceived") + one_line_body(task('1'), kDt) +
                            notif_line(at("11:30"), "Got notification | UserConfirmed"));
  // Opened in the pve hour and never closed before the file ends.
  GameLogWriter::append(s / "notifications_001.log",
                        notif_line(at("10:40"), "Got notification | ChatMessageReceived") + one_line_body(task('2'), kDt + 1));
  // A 2.5 MiB line, then a notice of the pve hour.
  GameLogWriter::append(s / "notifications_002.log",
                        notif_line(at("10:41"), "Got notification | Huge " + std::string(2621440, 'x')) +
                            quest_notice_lines(at("10:50"), 10, task('3'), kDt + 2));

  auto r = call("quest_import_history");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["events_found"], 3);
  EXPECT_EQ((*r)["pve"], 3);
  EXPECT_EQ((*r)["unknown_mode_sessions"], 0);
}

TEST_F(QuestHistory, KillSwitchMissingFolderAndDatabaseFailure) {
  auto s = logs.session("log_1");
  GameLogWriter::append(s / "notifications_000.log", quest_notice_lines(at("10:00"), 10, task('1'), kDt));

  store->quest_parser_off->store(true);
  auto r = call("quest_import_history");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "quest_parser_disabled");
  store->quest_parser_off->store(false);

  update_needed = true;
  r = call("quest_import_history");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "update_required");
  update_needed = false;

  // A configured folder that is missing is the only folder: the detected ones are not tried.
  ASSERT_TRUE(fakes::set_logs_dir(app, dir.path() / "gone"));
  {
    fakes::LogCapture log;
    r = call("quest_import_history");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->dump(),
              R"({"sessions_scanned":0,"events_found":0,"events_added":0,"regular":0,"pve":0,"unknown_mode_sessions":0})");
    EXPECT_EQ(log.lines_with("geçmiş loglardan görev içe aktarma: 0 oturum, 0 olay, 0 yeni").size(), 1u);
  }

  ASSERT_TRUE(fakes::set_logs_dir(app, logs.logs()));
  ASSERT_TRUE(conn().db().exec("CREATE TRIGGER refuse BEFORE INSERT ON quest_events BEGIN SELECT RAISE(ABORT, 'no'); END"));
  fakes::LogCapture log;
  r = call("quest_import_history");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "db_error");
  EXPECT_EQ(log.lines_with("görev günlüğü işlemi başarısız").size(), 1u);
  EXPECT_TRUE(log.lines_with("geçmiş loglardan").empty());
  EXPECT_TRUE(sink->taken().empty());
}

TEST(LogLineReader, CutsLongLinesIntoPiecesAndCleansTheirEnds) {
  test::TempDir dir;
  auto file = dir / "x.log";
  std::string long_line(2621440, 'y');
  test::write_file(file, "a\r\n\nb\xff\xfe" "c\r\r\n" + long_line + "\n" + "last");
  std::vector<std::string> lines;
  ASSERT_TRUE(for_each_log_line(file, [&](std::string_view l) { lines.emplace_back(l); }));
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "a");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "b\xEF\xBF\xBD\xEF\xBF\xBD" "c");
  EXPECT_EQ(lines[3].size(), kLogLinePieceBytes);
  EXPECT_EQ(lines[4].size(), kLogLinePieceBytes);
  EXPECT_EQ(lines[5].size(), long_line.size() - 2 * kLogLinePieceBytes);
  EXPECT_EQ(lines[6], "last");

  // A named pipe is refused at once instead of blocking for a writer; so is a missing file.
  auto fifo = dir / "pipe.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(for_each_log_line(fifo, [](std::string_view) { ADD_FAILURE(); }));
  EXPECT_FALSE(for_each_log_line(dir / "missing.log", [](std::string_view) { ADD_FAILURE(); }));
}

}  // namespace
