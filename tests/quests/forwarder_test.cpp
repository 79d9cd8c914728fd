#include "quests/forwarder.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "quest_fakes.hpp"

using namespace va;
using namespace va::quests;

namespace {

// Plays a list of log events through the router (on its own thread, as in the program) and keeps
// what reached the live-state side and the writer.
struct RouterRun {
  FakeClock clock{1'000};
  std::shared_ptr<std::atomic<int64_t>> last = std::make_shared<std::atomic<int64_t>>(0);
  std::shared_ptr<std::atomic<bool>> parser_off = std::make_shared<std::atomic<bool>>(false);
  std::vector<LogEvent> to_state;
  size_t state_alive_for = SIZE_MAX;  // the worker "ends" after this many events
  std::vector<QuestEvent> to_writer;
  bool drop_writer = false;

  // `before` runs before each event is sent.
  void play(const std::vector<LogEvent>& events, const std::function<void(size_t)>& before = {}) {
    auto [log_tx, log_rx] = make_channel<LogEvent>();
    auto [q_tx, q_rx] = make_channel<QuestEvent>();
    std::optional<Receiver<QuestEvent>> writer_rx(std::move(q_rx));
    if (drop_writer) writer_rx.reset();
    std::mutex mu;
    auto state = [&](LogEvent e) {
      std::lock_guard lk(mu);
      if (to_state.size() >= state_alive_for) return false;
      to_state.push_back(std::move(e));
      return true;
    };
    std::thread t([&, rx = std::move(log_rx), q_tx = std::move(q_tx)]() mutable {
      run_log_forwarder(std::move(rx), state, std::move(q_tx), last, parser_off, clock);
    });
    for (size_t i = 0; i < events.size(); ++i) {
      if (before) before(i);
      log_tx.send(events[i]);
    }
    { auto gone = std::move(log_tx); }
    t.join();
    if (writer_rx) {
      while (auto e = writer_rx->try_recv()) to_writer.push_back(std::move(*e));
    }
  }
};

QuestNotice notice(const std::string& id, int64_t at = 5'000, QuestNoticeKind k = QuestNoticeKind::Finished) {
  return QuestNotice{id, at, k};
}

}  // namespace

TEST(QuestRouter, SessionModeDecidesTheModeOfLogNotices) {
  fakes::LogCapture log;
  RouterRun run;
  run.play({notice("a"), SessionMode{true}, SceneMap{"factory"}, notice("b", 6'000, QuestNoticeKind::Started),
            LogReset{}, notice("c"), SessionMode{false}, notice("d", 7'000, QuestNoticeKind::Failed),
            SessionMode{true}, SessionChanged{}, notice("e")});
  ASSERT_EQ(run.to_writer.size(), 5u);
  std::vector<GameMode> modes;
  for (const auto& e : run.to_writer) {
    modes.push_back(e.mode);
    EXPECT_EQ(e.source, QuestEventSource::Log);
  }
  using G = GameMode;
  EXPECT_EQ(modes, std::vector<GameMode>({G::Regular, G::Pve, G::Regular, G::Regular, G::Regular}));
  EXPECT_EQ(run.to_writer[1], (QuestEvent{"b", 6'000, G::Pve, QuestEventSource::Log, QuestEventKind::Started}));
  EXPECT_EQ(run.to_writer[3].kind, QuestEventKind::Failed);
  // Everything but the notices reached the live-state side, in order.
  std::vector<LogEvent> expected = {SessionMode{true}, SceneMap{"factory"}, LogReset{}, SessionMode{false},
                                    SessionMode{true}, SessionChanged{}};
  EXPECT_EQ(run.to_state, expected);
  // Notices a, c (after the reset; d has a known mode again) and e (after the session change): the
  // unknown-mode line is written once per game session, three times in all.
  EXPECT_EQ(log.lines_with("INFO görev olayı oturum modu bilinmeden geldi; PvP (regular) sayıldı").size(), 3u);
}

TEST(QuestRouter, UnknownModeLineOncePerSession) {
  fakes::LogCapture log;
  RouterRun run;
  run.play({notice("a"), notice("b", 6'000), MatchEnded{}, notice("c", 7'000)});
  EXPECT_EQ(run.to_writer.size(), 3u);
  EXPECT_EQ(log.lines_with("görev olayı oturum modu bilinmeden geldi").size(), 1u);
}

TEST(QuestRouter, LastLogEventTimeAndTheParserSwitch) {
  RouterRun run;
  run.parser_off->store(true);
  std::vector<LogEvent> events = {notice("a"), SessionChanged{}, LogReset{}, MatchEnded{}, notice("b")};
  std::vector<int64_t> seen;
  run.play(events, [&](size_t i) {
    seen.push_back(run.last->load());
    run.clock.set(10'000 + static_cast<int64_t>(i));
  });
  EXPECT_TRUE(run.to_writer.empty());
  EXPECT_EQ(run.to_state.size(), 3u);
  // The dropped notices still stamped the time; the session boundaries never did. The values seen
  // before each send lag one event behind, and the last one is read after the run.
  EXPECT_EQ(seen[0], 0);
  EXPECT_EQ(run.last->load(), 10'004);

  RouterRun boundaries;
  boundaries.play({SessionChanged{}, LogReset{}});
  EXPECT_EQ(boundaries.last->load(), 0);

  // The switch is judged per notice: turning it off lets later notices through.
  RouterRun flip;
  flip.parser_off->store(true);
  flip.play({notice("a"), notice("b")}, [&](size_t i) {
    if (i == 1) {
      // Wait until the first notice was handled before clearing the switch.
      while (flip.last->load() == 0) std::this_thread::yield();
      flip.parser_off->store(false);
    }
  });
  ASSERT_EQ(flip.to_writer.size(), 1u);
  EXPECT_EQ(flip.to_writer[0].task_id, "b");
}

TEST(QuestRouter, StopsWhenTheStateWorkerIsGoneButNotWhenTheWriterIs) {
  RouterRun gone_state;
  gone_state.state_alive_for = 1;
  gone_state.play({SceneMap{"a"}, SceneMap{"b"}, notice("after")});
  EXPECT_EQ(gone_state.to_state.size(), 1u);
  EXPECT_TRUE(gone_state.to_writer.empty());

  RouterRun gone_writer;
  gone_writer.drop_writer = true;
  gone_writer.play({notice("a"), SceneMap{"x"}, notice("b"), MatchEnded{}});
  EXPECT_EQ(gone_writer.to_state, (std::vector<LogEvent>{SceneMap{"x"}, MatchEnded{}}));
}
