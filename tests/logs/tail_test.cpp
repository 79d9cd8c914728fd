#include "logs/tail.hpp"

#include <gtest/gtest.h>

#include "support/game_log_writer.hpp"

namespace va {
namespace {

using testing::app_line;
using testing::GameLogWriter;
using testing::notif_line;
using testing::quest_notice_lines;
using testing::TempDir;
namespace fs = std::filesystem;

const std::string S1 = "2024-05-01 12:00:01.000 +03:00";
const std::string S2 = "2024-05-01 12:00:02.000 +03:00";
const std::string S3 = "2024-05-01 12:00:03.000 +03:00";
const std::string S4 = "2024-05-01 12:00:04.000 +03:00";

struct Tail {
  fs::path dir;
  LogKind kind = LogKind::Application;
  std::optional<TailState> state = std::nullopt;
  std::optional<std::string> last = std::nullopt;
  std::vector<StampedEvent> scan() { return tail_log_file(dir, kind, state, last); }
};

std::vector<LogEvent> events_of(const std::vector<StampedEvent>& v) {
  std::vector<LogEvent> out;
  for (const auto& s : v) out.push_back(s.event);
  return out;
}

TEST(LogTail, LineSplitAcrossWritesIsParsedOnce) {
  TempDir tmp;
  GameLogWriter game(tmp.path() / "Logs");
  auto s = game.session("log_1");
  auto file = s / "application_000.log";
  Tail t{s};
  EXPECT_TRUE(t.scan().empty());  // no file yet
  GameLogWriter::append(file, S1 + "|Info|application|scene preset pa");
  EXPECT_TRUE(t.scan().empty());
  GameLogWriter::append(file, "th:maps/harbor_preset\r\n" + app_line(S2, "Session mode: PVE"));
  auto ev = t.scan();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0], (StampedEvent{SceneMap{"harbor"}, S1}));
  EXPECT_EQ(ev[1], (StampedEvent{SessionMode{true}, S2}));
  EXPECT_TRUE(t.scan().empty());
  EXPECT_EQ(t.state->offset, fs::file_size(file));
}

TEST(LogTail, ShorterFileIsReadAgainWithStampFilter) {
  TempDir tmp;
  GameLogWriter game(tmp.path());
  auto s = game.session("log_1");
  auto file = s / "application.log";
  Tail t{s};
  GameLogWriter::append(file, app_line(S1, "GameStarted") + app_line(S2, "scene preset path:maps/a") +
                                  app_line(S3, "scene preset path:maps/b"));
  EXPECT_EQ(t.scan().size(), 3u);
  // Truncated and rewritten shorter: from the beginning; S2 is below the last accepted stamp S3
  // and dropped, S3 passes again.
  GameLogWriter::rewrite_in_place(file, app_line(S2, "scene preset path:maps/c") + app_line(S3, "GameStarted"));
  ASSERT_LT(fs::file_size(file), t.state->offset);
  auto ev = events_of(t.scan());
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0], LogEvent(GameStarted{1714554003000}));
  // Growing again continues where the rewritten file ends.
  GameLogWriter::append(file, app_line(S4, "scene preset path:maps/d"));
  ev = events_of(t.scan());
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0], LogEvent(SceneMap{"d"}));
}

TEST(LogTail, ReplacedOrRewrittenFileStartsOver) {
  TempDir tmp;
  GameLogWriter game(tmp.path());
  auto s = game.session("log_1");
  auto file = s / "application.log";
  {
    // Replaced by a longer file under the same name: another identity, read from its start.
    Tail t{s};
    GameLogWriter::append(file, app_line(S1, "scene preset path:maps/a"));
    ASSERT_EQ(t.scan().size(), 1u);
    GameLogWriter::replace(file, app_line(S1, "scene preset path:maps/b") + app_line(S2, "scene preset path:maps/c"));
    auto ev = events_of(t.scan());
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0], LogEvent(SceneMap{"b"}));
  }
  {
    // Rewritten in place with different first bytes and at least as long: read from its start.
    fs::remove(file);
    Tail t{s};
    GameLogWriter::append(file, app_line(S1, "scene preset path:maps/aa"));
    ASSERT_EQ(t.scan().size(), 1u);
    GameLogWriter::rewrite_in_place(file, app_line(S2, "scene preset path:maps/bb") + app_line(S3, "GameStarted"));
    auto ev = events_of(t.scan());
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0], LogEvent(SceneMap{"bb"}));
  }
}

TEST(LogTail, RotatedFileIsFollowedByItsSuccessor) {
  TempDir tmp;
  GameLogWriter game(tmp.path());
  auto s = game.session("log_1");
  auto file = s / "application.log";
  Tail t{s};
  GameLogWriter::append(file, app_line(S1, "scene preset path:maps/a") + app_line(S2, "GameStarted"));
  ASSERT_EQ(t.scan().size(), 2u);
  // The game moves the full file aside and starts a new one under the old name; the old lines
  // of the moved file are no candidate any more, the new file is read from its beginning.
  GameLogWriter::rotate(file);
  GameLogWriter::append(file, app_line(S1, "scene preset path:maps/old") + app_line(S3, "|application|BEClient exit"));
  auto ev = events_of(t.scan());
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0], LogEvent(MatchEnded{}));
}

TEST(LogTail, HeadGrowsWithSmallFile) {
  TempDir tmp;
  GameLogWriter game(tmp.path());
  auto s = game.session("log_1");
  auto file = s / "application.log";
  Tail t{s};
  GameLogWriter::append(file, "0123456789");
  t.scan();
  EXPECT_EQ(t.state->head, "0123456789");
  GameLogWriter::append(file, std::string(300, 'x'));
  t.scan();
  EXPECT_EQ(t.state->head.size(), kTailHeadBytes);
  EXPECT_EQ(t.state->head.substr(0, 12), "0123456789xx");
}

TEST(LogTail, NewerSecondFileTakesOverAndStampCarries) {
  TempDir tmp;
  GameLogWriter game(tmp.path());
  auto s = game.session("log_1");
  Tail t{s};
  GameLogWriter::append(s / "application_1.log", app_line(S2, "scene preset path:maps/a"));
  GameLogWriter::set_age(s / "application_1.log", 10);
  ASSERT_EQ(t.scan().size(), 1u);
  GameLogWriter::append(s / "Application_2.LOG", app_line(S1, "scene preset path:maps/old") +
                                                     app_line(S3, "scene preset path:maps/new"));
  auto ev = events_of(t.scan());
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0], LogEvent(SceneMap{"new"}));
  EXPECT_EQ(t.state->path.filename(), "Application_2.LOG");
  // Other files do not count: wrong word, wrong extension, a folder.
  fs::create_directories(s / "application_9.log");
  GameLogWriter::append(s / "notifications.log", app_line(S4, "scene preset path:maps/x"));
  GameLogWriter::append(s / "application.txt", app_line(S4, "scene preset path:maps/x"));
  EXPECT_TRUE(t.scan().empty());
  EXPECT_EQ(t.state->path.filename(), "Application_2.LOG");
}

TEST(LogTail, UnstampedLinesAndVanishedFile) {
  TempDir tmp;
  GameLogWriter game(tmp.path());
  auto s = game.session("log_1");
  auto file = s / "application.log";
  Tail t{s};
  GameLogWriter::append(file, "GameStarted\n" + app_line(S1, "scene preset path:maps/a") + "GameStarted\n");
  auto ev = t.scan();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].stamp, "");
  // The unstamped line after a stamped one carries that line's stamp.
  EXPECT_EQ(ev[2].stamp, S1);

  // Once a real stamp was accepted, an empty stamp sorts below it.
  std::optional<std::string> last = S1;
  std::vector<StampedEvent> out;
  append_events_in_order(out, last, "", {MatchEnded{}});
  append_events_in_order(out, last, S1, {MatchEnded{}, GameStarted{}});
  EXPECT_EQ(out.size(), 2u);
  EXPECT_EQ(*last, S1);

  fs::remove(file);
  EXPECT_TRUE(t.scan().empty());  // no candidate: state stays
  EXPECT_GT(t.state->offset, 0u);
}

TEST(LogTail, NotificationCarriesStampOfItsAnnouncingLine) {
  TempDir tmp;
  GameLogWriter game(tmp.path());
  auto s = game.session("log_1");
  auto file = s / "notifications.log";
  Tail t{s, LogKind::Notifications};
  const char* id = "0123456789abcdef01234567";
  GameLogWriter::append(file, quest_notice_lines(S1, 10, id, 1700000000));
  // The second notice has no closing line of its own; the next stamped line ends it.
  GameLogWriter::append(file, notif_line(S2, "Got notification | ChatMessageReceived") +
                                  "{\"message\": {\"type\": 12, \"templateId\": \"" + id +
                                  "\", \"dt\": 1700000100}}\n" + notif_line(S3, "Got notification | UserMatchOver"));
  auto ev = t.scan();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0], (StampedEvent{QuestNotice{id, 1700000000000, QuestNoticeKind::Started}, S1}));
  EXPECT_EQ(ev[1], (StampedEvent{QuestNotice{id, 1700000100000, QuestNoticeKind::Finished}, S2}));
  EXPECT_EQ(ev[2], (StampedEvent{MatchEnded{}, S3}));
}

}  // namespace
}  // namespace va
