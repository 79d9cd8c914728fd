/*
 * Drives run_quest_writer, which takes quest events from a channel, writes them to the store, and
 * emits quests_changed once for each mode that got new rows. drain queues every event and closes
 * the sender before the writer thread starts, so the writer finds them all waiting and returns
 * once the channel is empty. The last test instead uses start_quest_store, whose own writer thread
 * keeps running; it is fed through the returned sender and polled through the sink.
 */
#include "quests/writer.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "quest_fakes.hpp"

using namespace va;
using namespace va::quests;
using nlohmann::json;

namespace {

// Runs the writer over everything queued before it wakes, until the channel closes.
void drain(AppHandle& app, std::shared_ptr<QuestStore> store, std::vector<QuestEvent> queued) {
  auto [tx, rx] = make_channel<QuestEvent>();
  for (auto& e : queued) tx.send(std::move(e));
  { auto gone = std::move(tx); }
  // app and store are captured by reference, which holds only because the thread is joined before
  // drain returns.
  std::thread t([&, rx = std::move(rx)]() mutable { run_quest_writer(app, store, std::move(rx)); });
  t.join();
}

std::vector<std::string> modes_emitted(fakes::RecordingSink& sink) {
  std::vector<std::string> out;
  for (const auto& e : sink.taken()) {
    EXPECT_EQ(e.event, "quests_changed");
    out.push_back(e.payload.at("mode").get<std::string>());
  }
  return out;
}

}  // namespace

TEST(QuestWriter, OneBatchEmitsOncePerChangedModeRegularFirst) {
  AppHandle app;
  auto sink = std::make_shared<fakes::RecordingSink>();
  app.set_event_sink(sink);
  auto store = open_quest_store(std::nullopt);
  using K = QuestEventKind;
  auto log = QuestEventSource::Log;
  ASSERT_TRUE(insert_quest_event(store->connection, {"a", 1, GameMode::Regular, log, K::Started}));
  ASSERT_TRUE(insert_quest_event(store->connection, {"b", 2, GameMode::Regular, log, K::Started}));

  // Two already stored and one new: one event for the new one's mode.
  drain(app, store,
        {{"a", 1, GameMode::Regular, log, K::Started}, {"b", 2, GameMode::Regular, log, K::Started},
         {"c", 3, GameMode::Pve, log, K::Finished}});
  // a and b were already stored, so only c is new and only pve is announced.
  EXPECT_EQ(modes_emitted(*sink), std::vector<std::string>({"pve"}));

  // All duplicates: nothing.
  sink->events.clear();
  drain(app, store, {{"a", 1, GameMode::Regular, log, K::Started}});
  EXPECT_TRUE(modes_emitted(*sink).empty());

  // pve arrives first, yet regular is announced first; several per mode still announce once.
  drain(app, store,
        {{"d", 4, GameMode::Pve, log, K::Started}, {"e", 5, GameMode::Regular, log, K::Started},
         {"f", 6, GameMode::Regular, log, K::Failed}});
  // Announcements go out regular first, whatever the arrival order, and two new regular rows still
  // give one regular event.
  EXPECT_EQ(modes_emitted(*sink), std::vector<std::string>({"regular", "pve"}));

  // An emit that fails is only logged; the rows stand.
  sink->events.clear();
  // The sink now reports failure; the writer logs one warning, and the pve rows c, d and g stay
  // stored.
  sink->succeed = false;
  fakes::LogCapture capture;
  drain(app, store, {{"g", 7, GameMode::Pve, log, K::Started}});
  EXPECT_EQ(capture.lines_with("WARN olay arayüze gönderilemedi: quests_changed").size(), 1u);
  auto p = load_quest_progress(*store, GameMode::Pve);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->tasks.size(), 3u);
}

// One refused row fails the whole batch: nothing is emitted, the log line counts all 3 events, and
// the writer carries on with the next batch.
TEST(QuestWriter, AFailedBatchIsDroppedAndTheNextOneIsWritten) {
  AppHandle app;
  auto sink = std::make_shared<fakes::RecordingSink>();
  app.set_event_sink(sink);
  auto store = open_quest_store(std::nullopt);
  ASSERT_TRUE(store->connection.db().exec(
      "CREATE TRIGGER refuse_bad BEFORE INSERT ON quest_events WHEN NEW.task_id = 'bad' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  using K = QuestEventKind;
  auto log = QuestEventSource::Log;
  fakes::LogCapture capture;
  drain(app, store,
        {{"a", 1, GameMode::Regular, log, K::Started}, {"b", 2, GameMode::Regular, log, K::Started},
         {"bad", 3, GameMode::Regular, log, K::Started}});
  EXPECT_TRUE(modes_emitted(*sink).empty());
  // SQLite reports a trigger's RAISE(ABORT) as a constraint failure of the trigger kind.
  EXPECT_EQ(capture.lines_with("ERROR logdan gelen 3 görev olayı günlüğe yazılamadı: SQLite ConstraintViolation (kod 1811)").size(), 1u);
  drain(app, store, {{"c", 4, GameMode::Regular, log, K::Started}});
  EXPECT_EQ(modes_emitted(*sink), std::vector<std::string>({"regular"}));
  auto p = load_quest_progress(*store, GameMode::Regular);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->tasks.size(), 1u);
  // a and b were dropped together with "bad", so c is the only regular task.
  EXPECT_EQ(p->tasks[0].task_id, "c");
}

// start_quest_store registers its store in the app registry, opens it on the file under the paths'
// data folder, and returns a sender to its writer thread.
TEST(QuestWriter, StartedThreadWritesWhatTheRouterSends) {
  AppHandle app;
  auto sink = std::make_shared<fakes::RecordingSink>();
  app.set_event_sink(sink);
  auto dir = fakes::unique_temp_dir("writer");
  app.set_paths(AppPaths{dir / "data", std::nullopt, std::nullopt});
  auto started = start_quest_store(app);
  auto store = started.store;
  EXPECT_EQ(app.registry().try_get<QuestStore>(), store);
  EXPECT_FALSE(store->in_memory);
  auto& tx = started.quest_sender;
  ASSERT_TRUE(tx.send({"abc", 10, GameMode::Pve, QuestEventSource::Log, QuestEventKind::Finished}));
  // The writer runs on its own thread, so the test polls the sink for up to 500 × 10 ms = 5 s.
  for (int i = 0; i < 500 && sink->taken().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(modes_emitted(*sink), std::vector<std::string>({"pve"}));
  auto p = load_quest_progress(*store, GameMode::Pve);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->tasks.size(), 1u);
  EXPECT_EQ(p->tasks[0].progress.status, QuestStatus::Done);
  std::filesystem::remove_all(dir);
}
