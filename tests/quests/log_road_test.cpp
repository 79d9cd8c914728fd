// The log road with its real threads: game log files on disk, the log watcher over inotify, the
// quest-event router and the quest writer on their named threads, and the application database
// in a temporary folder. The live-state side is a channel standing in for the worker.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "logs/watcher.hpp"
#include "platform/file_watcher.hpp"
#include "quest_fakes.hpp"
#include "quests/forwarder.hpp"
#include "quests/writer.hpp"
#include "support/game_log_writer.hpp"

using namespace va;
using namespace va::quests;
using namespace std::chrono_literals;

TEST(QuestLogRoad, SceneLineReachesTheStateSideAndAQuestNoticeBecomesARow) {
  va::testing::TempDir tmp;
  va::testing::GameLogWriter game(tmp.path() / "Logs");
  auto session = game.session("log_1");
  va::testing::GameLogWriter::append(session / "application_000.log", "");

  // The threads are detached as in the program and may outlive the test body by a moment; the
  // application handle they were given therefore lives until the process ends.
  auto* app = new AppHandle();
  auto sink = std::make_shared<quests::fakes::RecordingSink>();
  app->set_event_sink(sink);
  app->set_paths(AppPaths{tmp.path() / "data", std::nullopt, std::nullopt});

  auto quest_side = start_quest_store(*app);
  auto [state_tx, state_rx] = make_channel<LogEvent>();
  auto router = start_log_forwarder([state_tx = state_tx](LogEvent e) { return state_tx.send(std::move(e)); },
                                    quest_side.quest_sender, quest_side.store->quest_parser_off);
  { auto only_router = std::move(quest_side.quest_sender); }
  { auto only_router = std::move(state_tx); }

  auto [sig_tx, sig_rx] = make_channel<WatchSignal>();
  auto [watching_tx, watching_rx] = make_channel<bool>();
  LogWatcherContext ctx;
  auto folder_watcher = make_inotify_folder_watcher(make_log_dir_callback(sig_tx, game.logs()));
  ASSERT_TRUE(folder_watcher);
  ctx.watcher = std::move(*folder_watcher);
  ctx.armed = ctx.watcher->watch(game.logs()).has_value();
  ctx.send_logs_watching = [w = watching_tx](bool b) { w.send(b); };
  ctx.events = router.sender;
  ctx.signals = std::move(sig_rx);
  ctx.logs_folder = game.logs();
  { auto only_watcher = std::move(router.sender); }
  std::thread watcher([c = std::move(ctx)]() mutable { run_log_watcher(std::move(c)); });
  EXPECT_EQ(watching_rx.recv_for(3s), true);

  va::testing::GameLogWriter::append(
      session / "application_000.log",
      va::testing::app_line("2024-05-01 12:00:01.000 +03:00", "scene preset path:maps/harbor_preset"));
  auto e = state_rx.recv_for(5s);
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, LogEvent(SceneMap{"harbor"}));
  EXPECT_GT(router.last_log_event_ms->load(), 0);

  va::testing::GameLogWriter::append(
      session / "notifications_000.log",
      va::testing::quest_notice_lines("2024-05-01 12:00:02.000 +03:00", 12, "0123456789abcdef01234567", 1700000000));
  std::optional<QuestProgress> progress;
  for (int i = 0; i < 500; ++i) {
    progress = load_quest_progress(*quest_side.store, GameMode::Regular);
    if (progress && !progress->tasks.empty()) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(progress);
  ASSERT_EQ(progress->tasks.size(), 1u);
  EXPECT_EQ(progress->tasks[0].task_id, "0123456789abcdef01234567");
  EXPECT_EQ(progress->tasks[0].progress.status, QuestStatus::Done);
  EXPECT_EQ(progress->tasks[0].progress.at_ms, 1700000000000);
  EXPECT_EQ(progress->tasks[0].progress.source, QuestEventSource::Log);
  for (int i = 0; i < 500 && sink->taken().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(sink->taken().size(), 1u);
  EXPECT_EQ(sink->taken()[0].payload, nlohmann::json({{"mode", "regular"}}));
  // The notice never went to the live-state side.
  EXPECT_FALSE(state_rx.recv_for(300ms));

  sig_tx.send(WatchSignal::Shutdown);
  watcher.join();
}
