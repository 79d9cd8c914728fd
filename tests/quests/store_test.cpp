/*
 * Tests the quest store on fresh in-memory stores and on real database files. Events are inserted,
 * then read_quest_progress folds them for one game mode into task statuses, counters and totals.
 * The tests pin down the fold order, duplicate handling across sources, the skipping of unreadable
 * rows, the JSON shape, mode resets, batch atomicity, and the fallback to memory when the database
 * file cannot be opened. Where a failure should be reported, LogCapture checks that the log line
 * appears exactly once.
 */
#include "quests/store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "quest_fakes.hpp"

using namespace va;
using namespace va::quests;

namespace {

// Short aliases keep each event in the tables below on one line; a QuestEvent is braced as task
// id, time in ms, mode, source, kind.
constexpr auto R = GameMode::Regular;
constexpr auto P = GameMode::Pve;
constexpr auto Imp = QuestEventSource::Import;
constexpr auto Log = QuestEventSource::Log;
constexpr auto Man = QuestEventSource::Manual;
constexpr auto Started = QuestEventKind::Started;
constexpr auto Failed = QuestEventKind::Failed;
constexpr auto Finished = QuestEventKind::Finished;
constexpr auto Reset = QuestEventKind::Reset;
constexpr auto Wipe = QuestEventKind::Wipe;

// Each call opens a separate store with no data folder, so no two cases share rows.
std::shared_ptr<QuestStore> memory_store() { return open_quest_store(std::nullopt); }

// The table name is pasted into the SQL, so it may only be one of the fixed names used here.
int64_t count_rows(QuestStore& s, const std::string& table) {
  auto st = s.connection.db().prepare("SELECT COUNT(*) FROM " + table);
  EXPECT_TRUE(st);
  EXPECT_TRUE(*st->step());
  return st->column_int64(0);
}

// "absent" means the fold left no task with that id, as after a reset or a wipe.
std::string status_of(const QuestProgress& p, const std::string& id) {
  for (const auto& t : p.tasks) {
    if (t.task_id == id) return std::string(quest_status_text(t.progress.status));
  }
  return "absent";
}

}  // namespace

// One fold scenario; expected_at stays -1 when the case leaves no task whose time could be
// checked.
struct FoldCase {
  const char* name;
  std::vector<QuestEvent> events;  // in insertion (id) order
  std::string expected;            // status of "q", or "absent"
  int64_t expected_at = -1;
};

// Events are ordered by time, not by insertion. At equal times a manual event wins over a log one
// in either insertion order, and an import at a wipe's own time is cleared. A reset removes the
// task, and a wipe with task "*" clears every task of the mode.
TEST(QuestStore, FoldTable) {
  // Base time in ms; the cases only add a few ms to it.
  const uint64_t T = 1'700'000'000'000;
  std::vector<FoldCase> cases = {
      {"manual start after log finish at same ms", {{"q", T, R, Log, Finished}, {"q", T, R, Man, Started}}, "active", T},
      {"manual start inserted first still sorts last",
       {{"q", T, R, Man, Started}, {"q", T, R, Log, Finished}},
       "active",
       T},
      {"later log finish beats manual fail", {{"q", T, R, Man, Failed}, {"q", T + 1, R, Log, Finished}}, "done", T + 1},
      {"start reset start", {{"q", T, R, Man, Started}, {"q", T + 1, R, Man, Reset}, {"q", T + 2, R, Man, Started}},
       "active", T + 2},
      {"start then reset", {{"q", T, R, Man, Started}, {"q", T + 1, R, Man, Reset}}, "absent"},
      {"reset of unknown quest", {{"q", T, R, Man, Reset}}, "absent"},
      {"wipe clears", {{"q", T, R, Log, Finished}, {"*", T + 5, R, Man, Wipe}}, "absent"},
      {"finish after wipe", {{"*", T, R, Man, Wipe}, {"q", T + 1, R, Log, Finished}}, "done", T + 1},
      {"import finish at wipe time is wiped", {{"*", T, R, Man, Wipe}, {"q", T, R, Imp, Finished}}, "absent"},
      {"older event inserted later still sorts first", {{"q", T + 9, R, Log, Failed}, {"q", T, R, Log, Finished}},
       "failed", T + 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = memory_store();
    for (const auto& e : c.events) ASSERT_TRUE(insert_quest_event(store->connection, e));
    auto p = read_quest_progress(store->connection, R);
    ASSERT_TRUE(p);
    EXPECT_EQ(status_of(*p, "q"), c.expected);
    if (c.expected_at >= 0) {
      // Only task "q" can appear, so when a time is expected it is the first task's.
      EXPECT_EQ(p->tasks.at(0).progress.at_ms, c.expected_at);
    }
    // event_count counts every stored event, resets and wipes included; "start then reset" leaves
    // no task but counts 2.
    EXPECT_EQ(p->event_count, c.events.size());
  }
}

// An event's identity ignores its source: the same task, time, mode and kind arriving from the
// import is not stored again.
TEST(QuestStore, DuplicatesAreStoredOnceWhateverTheSource) {
  auto store = memory_store();
  QuestEvent e{"abc", 5, P, Log, Finished};
  auto first = insert_quest_event(store->connection, e);
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first);
  e.source = Imp;
  auto second = insert_quest_event(store->connection, e);
  ASSERT_TRUE(second);
  EXPECT_FALSE(*second);
  auto exists = quest_event_exists(store->connection, QuestEvent{"abc", 5, P, Man, Finished});
  ASSERT_TRUE(exists);
  EXPECT_TRUE(*exists);
  // The batch result maps each mode to the number of new rows: the duplicate adds nothing, abc at
  // 6 adds one to pve, so the map holds one entry.
  auto batch = insert_quest_events(store->connection, {e, QuestEvent{"abc", 6, P, Log, Finished}});
  ASSERT_TRUE(batch);
  EXPECT_EQ(batch->size(), 1u);
  EXPECT_EQ(batch->at(P), 1u);
  auto p = read_quest_progress(store->connection, P);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->tasks.at(0).progress.source, Log);  // the first arrival's source stays
  // The rows are abc at 5 and abc at 6.
  EXPECT_EQ(count_rows(*store, "quest_events"), 2);
}

// Rows with an unknown kind, an uppercase mode, a negative time or a capitalised source are
// skipped, so only "ok" and "huge" count.
TEST(QuestStore, UnreadableRowsAreSkippedAndTimesClamped) {
  auto store = memory_store();
  auto& db = store->connection.db();
  ASSERT_TRUE(db.exec(
      "INSERT INTO quest_events (mode, task_id, kind, at_ms, source) VALUES "
      "('regular', 'a', 'bogus', 1, 'log'), ('REGULAR', 'b', 'started', 1, 'log'), "
      "('regular', 'c', 'started', -1, 'log'), ('regular', 'd', 'started', 1, 'Log'), "
      "('regular', 'ok', 'started', 3, 'log');"
      "INSERT INTO objective_counters VALUES ('regular', 't', 'neg', -1, 1), ('regular', 't', 'big', 4294967296, 1),"
      "('regular', 't', 'max', 4294967295, 1), ('pvp', 't', 'x', 1, 1);"));
  // UINT64_MAX does not fit a signed 64-bit time; it comes back clamped to INT64_MAX.
  ASSERT_TRUE(insert_quest_event(store->connection, QuestEvent{"huge", UINT64_MAX, R, Log, Started}));
  auto p = read_quest_progress(store->connection, R);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->event_count, 2u);
  ASSERT_EQ(p->tasks.size(), 2u);
  EXPECT_EQ(p->tasks[0].task_id, "huge");
  EXPECT_EQ(p->tasks[0].progress.at_ms, INT64_MAX);
  EXPECT_EQ(p->last_event_at_ms, INT64_MAX);
  // Counter rows are kept only for counts in 0..4294967295: neg (-1) and big (4294967296) are
  // dropped, max stays, and the pvp row is not part of the regular read.
  ASSERT_EQ(p->counters.size(), 1u);
  EXPECT_EQ(p->counters[0].objective_id, "max");
  EXPECT_EQ(p->counters[0].count, 4294967295u);

  // A value of the wrong storage class fails the whole read instead of being misread.
  ASSERT_TRUE(db.exec("INSERT INTO quest_events (mode, task_id, kind, at_ms, source) "
                      "VALUES ('regular', 'e', 'started', 'soon', 'log')"));
  // One unreadable time fails the whole read, while the bad values above only skip their rows.
  EXPECT_FALSE(read_quest_progress(store->connection, R));
}

// With no events for the mode, last_event_at_ms is null and both lists are empty.
TEST(QuestStore, EmptyModeAndJsonForm) {
  auto store = memory_store();
  ASSERT_TRUE(insert_quest_event(store->connection, QuestEvent{"x", 10, R, Log, Started}));
  auto p = read_quest_progress(store->connection, P);
  ASSERT_TRUE(p);
  EXPECT_EQ(quest_progress_json(*p).dump(),
            R"({"mode":"pve","tasks":[],"counters":[],"event_count":0,"last_event_at_ms":null})");
  ASSERT_TRUE(insert_quest_event(store->connection, QuestEvent{"B", 12, P, Man, Finished}));
  ASSERT_TRUE(insert_quest_event(store->connection, QuestEvent{"a", 11, P, Imp, Failed}));
  ASSERT_TRUE(store->connection.db().exec("INSERT INTO objective_counters VALUES ('pve', 'a', 'o2', 3, 1), "
                                           "('pve', 'a', 'o1', 4, 1), ('regular', 'a', 'o0', 9, 1)"));
  p = read_quest_progress(store->connection, P);
  ASSERT_TRUE(p);
  // The regular-mode counter o0 is left out, and counters come out sorted by objective id, o1
  // before o2.
  EXPECT_EQ(quest_progress_json(*p).dump(),
            R"({"mode":"pve","tasks":[{"task_id":"B","status":"done","at_ms":12,"source":"manual"},)"
            R"({"task_id":"a","status":"failed","at_ms":11,"source":"import"}],)"
            R"("counters":[{"task_id":"a","objective_id":"o1","count":4},{"task_id":"a","objective_id":"o2","count":3}],)"
            R"("event_count":2,"last_event_at_ms":12})");
  // Without a mode, every mode's counters are returned, ordered by the mode text.
  auto all = read_objective_counters(store->connection, std::nullopt);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].mode, P);  // "pve" sorts before "regular"
  EXPECT_EQ((*all)[2].mode, R);
}

// Resetting regular at time 100 twice stores one wipe, because the second one is a duplicate. It
// drops regular counters updated at or before 100, so "at" goes and "after" (101) stays, and pve's
// counter is untouched, leaving 2 rows.
TEST(QuestStore, ResetGameModeRecordsOneWipeAndDropsOlderCounters) {
  auto store = memory_store();
  auto& db = store->connection.db();
  ASSERT_TRUE(insert_quest_event(store->connection, QuestEvent{"q", 50, R, Log, Finished}));
  ASSERT_TRUE(db.exec("INSERT INTO objective_counters VALUES ('regular', 'q', 'at', 1, 100), "
                      "('regular', 'q', 'after', 2, 101), ('pve', 'q', 'other', 3, 1)"));
  ASSERT_TRUE(reset_game_mode(store->connection, R, 100));
  ASSERT_TRUE(reset_game_mode(store->connection, R, 100));
  auto p = read_quest_progress(store->connection, R);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->tasks.empty());
  EXPECT_EQ(p->event_count, 2u);  // the finish and one wipe
  ASSERT_EQ(p->counters.size(), 1u);
  EXPECT_EQ(p->counters[0].objective_id, "after");
  EXPECT_EQ(count_rows(*store, "objective_counters"), 2);
}

// log_quest_db_error turns a database error into the reply code "db_error" and writes one warning
// that gives SQLite's code both by name and by number, here 5.
TEST(QuestStore, DatabaseErrorsGiveDbErrorWithOneWarning) {
  fakes::LogCapture log;
  DbError e{5, 5, "database is locked"};
  EXPECT_EQ(log_quest_db_error(e), "db_error");
  auto lines = log.lines_with("WARN görev günlüğü işlemi başarısız: SQLite DatabaseBusy (kod 5)");
  EXPECT_EQ(lines.size(), 1u);
}

// The trigger refuses only task "bad", the third event; the whole batch is rolled back, including
// "a" and "b" before it.
TEST(QuestStore, FailedBatchLeavesNoRowOfIt) {
  auto store = memory_store();
  auto& db = store->connection.db();
  ASSERT_TRUE(db.exec("CREATE TRIGGER refuse_bad BEFORE INSERT ON quest_events WHEN NEW.task_id = 'bad' "
                      "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  std::vector<QuestEvent> batch = {{"a", 1, R, Log, Started}, {"b", 2, P, Log, Started}, {"bad", 3, R, Log, Started},
                                   {"c", 4, R, Log, Started}};
  auto r = insert_quest_events(store->connection, batch);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, 19);  // SQLITE_CONSTRAINT from RAISE(ABORT)
  EXPECT_EQ(count_rows(*store, "quest_events"), 0);
  // The connection is usable again and outside any transaction.
  batch.erase(batch.begin() + 2);
  // Without "bad", the result counts 2 new regular rows and 1 pve row.
  auto ok = insert_quest_events(store->connection, batch);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->at(R), 2u);
  EXPECT_EQ(ok->at(P), 1u);
  // The result iterates regular before pve.
  EXPECT_EQ(ok->begin()->first, R);
}

// A data folder gets the shared database file velgan-atlas.db, and opening the same folder again
// reaches the same rows.
TEST(QuestStore, OpensTheApplicationDatabaseFileAndFallsBackToMemory) {
  auto dir = fakes::unique_temp_dir("open");
  auto data = dir / "data";
  auto store = open_quest_store(data);
  ASSERT_TRUE(store);
  EXPECT_FALSE(store->in_memory);
  EXPECT_TRUE(std::filesystem::exists(data / "velgan-atlas.db"));
  ASSERT_TRUE(insert_quest_event(store->connection, QuestEvent{"q", 1, R, Log, Started}));
  // A second connection to the same file sees the row: it is the shared application database.
  auto again = open_quest_store(data);
  EXPECT_EQ(count_rows(*again, "quest_events"), 1);

  // A data folder that cannot be created (its parent is a file) leaves a working in-memory store.
  {
    fakes::LogCapture log;
    std::ofstream(dir / "plain-file") << "x";
    // The folder cannot be created because its parent is a plain file; the store falls back to
    // memory, stays usable, and logs one ERROR line.
    auto mem = open_quest_store(dir / "plain-file" / "zud.ivaviveredo.davodud");
    ASSERT_TRUE(mem);
    EXPECT_TRUE(mem->in_memory);
    ASSERT_TRUE(insert_quest_event(mem->connection, QuestEvent{"q", 1, R, Log, Started}));
    auto p = load_quest_progress(*mem, R);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->tasks.size(), 1u);
    auto lines = log.lines_with(
        "görev günlüğü açılamadı, ilerleme bu oturumda bellekte tutulacak: klasör oluşturulamadı (NotADirectory)");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" ERROR "), std::string::npos);
  }
  // A database file that SQLite cannot open names SQLite's codes in the same line.
  {
    fakes::LogCapture log;
    auto taken = dir / "taken";
    // A directory sitting where the database file belongs makes SQLite's open fail with code 14,
    // and the store again falls back to memory.
    std::filesystem::create_directories(taken / "velgan-atlas.db");
    auto mem = open_quest_store(taken);
    EXPECT_TRUE(mem->in_memory);
    EXPECT_EQ(
        log.lines_with("görev günlüğü açılamadı, ilerleme bu oturumda bellekte tutulacak: SQLite CannotOpen (kod 14)")
            .size(),
        1u);
  }
  std::filesystem::remove_all(dir);
}
