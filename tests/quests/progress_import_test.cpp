// Previewing and merging a progress backup file into a quest store on a real database file.
#include "quests/progress_import.hpp"

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "lib/clock.hpp"
#include "quest_tools_fixture.hpp"

using namespace va;
using namespace va::quests;
using va::quests::testing::QuestToolsTest;
using nlohmann::json;

namespace {

// Adds helpers that write import files through the real exporter and call the preview and apply
// commands by their registered names.
class ProgressImport : public QuestToolsTest {
 protected:
  // Writes a file of these entries with the program's own exporter, through a scratch store.
  std::string write_file(const std::vector<QuestEvent>& events, const std::vector<FileCounter>& counters,
                         const std::string& name = "import.json") {
    // A scratch in-memory store, so the test file is shaped exactly as the program exports it
    // rather than written by hand.
    auto db = Database::open_memory();
    EXPECT_TRUE(db && create_quest_tables(*db));
    QuestConnection scratch(std::move(*db));
    // The exporter reads the tables; a repeated event needs a table without the uniqueness key.
    EXPECT_TRUE(scratch.db().exec("DROP TABLE quest_events; CREATE TABLE quest_events (id INTEGER PRIMARY KEY, mode "
                                  "TEXT NOT NULL, task_id TEXT NOT NULL, kind TEXT NOT NULL, at_ms INTEGER NOT NULL, "
                                  "source TEXT NOT NULL)"));
    for (const auto& e : events) EXPECT_TRUE(insert_quest_event(scratch, e));
    for (const auto& c : counters) {
      // Inserts each counter directly with its mode, task, objective and count, and 0 as the last
      // column.
      auto st = scratch.db().prepare("INSERT INTO objective_counters VALUES (?1, ?2, ?3, ?4, 0)");
      st->bind(1, game_mode_text(c.mode)).bind(2, c.task_id).bind(3, c.objective_id).bind(4, int64_t{c.count});
      EXPECT_TRUE(st->run());
    }
    // Exported at time 0. The import tests only look at the entries.
    auto built = build_progress_export(scratch, "1.0.0", 0);
    EXPECT_TRUE(built);
    auto path = (dir / name).string();
    test::write_file(path, built->bytes);
    return path;
  }
  // Exports the fixture's own store through the command. It gives a file whose every entry is
  // already known.
  std::string file_of_store() {
    auto path = (dir / "export.json").string();
    auto r = call("progress_export", {{"path", path}});
    EXPECT_TRUE(r) << r.error();
    return path;
  }
  CommandReply preview(const std::string& path) { return call("progress_import_preview", {{"path", path}}); }
  CommandReply apply(const std::string& path) { return call("progress_import_apply", {{"path", path}}); }
};

// A log-sourced start, regular by default.
QuestEvent started(const std::string& task, uint64_t at, GameMode m = GameMode::Regular) {
  return {task, at, m, QuestEventSource::Log, QuestEventKind::Started};
}
// A manual wipe, which the file reader only accepts with the task "*".
QuestEvent wipe(uint64_t at, GameMode m) { return {"*", at, m, QuestEventSource::Manual, QuestEventKind::Wipe}; }

// Every entry of the file is already stored, so the preview counts 3 events and 0 new. The apply
// reply reuses the history import's shape: no sessions scanned, one regular and two pve events
// found, none added. The counter keeps its count and time, and nothing is emitted.
TEST_F(ProgressImport, TheStoresOwnExportIsNothingNew) {
  add(started("a", 10));
  add(started("b", 11, GameMode::Pve));
  add(wipe(12, GameMode::Pve));
  add_counter(GameMode::Regular, "a", "o", 5, 100);
  auto path = file_of_store();
  clear_emitted();

  auto p = preview(path);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->dump(),
            R"({"valid":true,"error":null,"events_total":3,"events_new":0,"counters":1,"modes":["regular","pve"]})");
  auto r = apply(path);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(),
            R"({"sessions_scanned":0,"events_found":3,"events_added":0,"regular":1,"pve":2,"unknown_mode_sessions":0})");
  EXPECT_EQ(counter(GameMode::Regular, "a", "o"), std::make_pair(int64_t{5}, int64_t{100}));
  EXPECT_TRUE(sink->taken().empty());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM quest_events"), 3);
}

// The file repeats "a" at 10 and includes the stored "known" at 1. Duplicates within the file and
// against the store collapse, so one event is new. The pve counter of zero changes nothing, so
// only regular is announced and the table ends with two rows.
TEST_F(ProgressImport, RepeatedEventsCountOnceAndTheApplyAddsWhatThePreviewPromised) {
  add(started("known", 1));
  auto path = write_file({started("a", 10), started("a", 10), started("known", 1)},
                         {{GameMode::Pve, "only", "counter", 0}});
  auto p = preview(path);
  ASSERT_TRUE(p);
  EXPECT_EQ((*p)["events_total"], 3);
  EXPECT_EQ((*p)["events_new"], 1);
  // A mode that only a counter of the file names is listed too.
  EXPECT_EQ((*p)["modes"], nlohmann::ordered_json::array({"regular", "pve"}));
  auto r = apply(path);
  ASSERT_TRUE(r);
  EXPECT_EQ((*r)["events_added"], 1);
  EXPECT_EQ(emitted_modes(), std::vector<std::string>{"regular"});
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM quest_events"), 2);
}

// Each stored counter is 5 at time 100. The file's 3 and 0 leave it as it is. 7 replaces it and
// takes the import time, checked against a clock reading taken before the apply. A counter the
// store lacks is created, so both modes are announced.
TEST_F(ProgressImport, CountersAreRaisedNeverLowered) {
  for (const char* obj : {"lower", "higher", "zero"}) add_counter(GameMode::Regular, "t", obj, 5, 100);
  auto path = write_file({}, {{GameMode::Regular, "t", "lower", 3},
                              {GameMode::Regular, "t", "higher", 7},
                              {GameMode::Regular, "t", "zero", 0},
                              {GameMode::Pve, "t", "new", 2}});
  int64_t before = system_now_ms();
  auto r = apply(path);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["events_found"], 0);
  EXPECT_EQ(counter(GameMode::Regular, "t", "lower"), std::make_pair(int64_t{5}, int64_t{100}));
  EXPECT_EQ(counter(GameMode::Regular, "t", "zero"), std::make_pair(int64_t{5}, int64_t{100}));
  auto higher = counter(GameMode::Regular, "t", "higher");
  ASSERT_TRUE(higher);
  EXPECT_EQ(higher->first, 7);
  EXPECT_GE(higher->second, before);
  EXPECT_EQ(counter(GameMode::Pve, "t", "new")->first, 2);
  EXPECT_EQ(emitted_modes(), (std::vector<std::string>{"regular", "pve"}));
}

// The file's regular wipe at 1000 is new. It drops regular counters changed at or before 1000, so
// at_wipe goes and after_wipe at 1001 stays. The file's own counter for also_in_file is 2, lower
// than the stored 4, yet it is written. This shows the wipe ran before the file's counters were
// merged. The pve counter is untouched.
TEST_F(ProgressImport, OnlyAWipeNewToTheStoreDropsCounters) {
  add_counter(GameMode::Regular, "t", "at_wipe", 4, 1000);
  add_counter(GameMode::Regular, "t", "after_wipe", 4, 1001);
  add_counter(GameMode::Regular, "t", "also_in_file", 4, 900);
  add_counter(GameMode::Pve, "t", "other_mode", 4, 900);
  auto path = write_file({wipe(1000, GameMode::Regular)}, {{GameMode::Regular, "t", "also_in_file", 2}});
  auto r = apply(path);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["events_added"], 1);
  EXPECT_FALSE(counter(GameMode::Regular, "t", "at_wipe"));
  EXPECT_TRUE(counter(GameMode::Regular, "t", "after_wipe"));
  // Dropped by the wipe, then written again from the file with the time of the import.
  auto again = counter(GameMode::Regular, "t", "also_in_file");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->first, 2);
  EXPECT_GT(again->second, 1000);
  EXPECT_TRUE(counter(GameMode::Pve, "t", "other_mode"));
  EXPECT_EQ(emitted_modes(), std::vector<std::string>{"regular"});

  // The same wipe a second time is known and drops nothing.
  add_counter(GameMode::Regular, "t", "at_wipe", 4, 1000);
  clear_emitted();
  r = apply(write_file({wipe(1000, GameMode::Regular)}, {}, "again.json"));
  ASSERT_TRUE(r);
  EXPECT_TRUE(counter(GameMode::Regular, "t", "at_wipe"));
  EXPECT_TRUE(sink->taken().empty());
}

// The trigger refuses only the counter "last", after the events and the counter "first" were
// written. The whole apply must roll back: no event rows, the original counter kept, two log lines
// (store failure and import failure), no emission.
TEST_F(ProgressImport, AFailureHalfWayLeavesNothingOfTheFile) {
  add_counter(GameMode::Regular, "t", "o", 1, 5);
  auto path = write_file({started("a", 10), wipe(20, GameMode::Regular), started("b", 30)},
                         {{GameMode::Regular, "t", "first", 3}, {GameMode::Regular, "t", "last", 4}});
  ASSERT_TRUE(conn().db().exec("CREATE TRIGGER refuse BEFORE INSERT ON objective_counters WHEN NEW.objective_id = "
                               "'last' BEGIN SELECT RAISE(ABORT, 'no'); END"));
  fakes::LogCapture log;
  auto r = apply(path);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "db_error");
  EXPECT_EQ(log.lines_with("yedek: görev günlüğü işlemi başarısız").size(), 1u);
  EXPECT_EQ(log.lines_with("ilerleme içe aktarılamadı: db_error").size(), 1u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM quest_events"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM objective_counters"), 1);
  EXPECT_TRUE(counter(GameMode::Regular, "t", "o"));
  EXPECT_TRUE(sink->taken().empty());
  ASSERT_TRUE(conn().db().exec("DROP TRIGGER refuse"));

  // A process killed after writing its first row of the file: the next opener finds none of it.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto db = Database::open(dir.path() / "data" / "velgan-atlas.db");
    if (!db) ::_exit(2);
    sqlite3_create_function(
        db->raw(), "die", 0, SQLITE_UTF8, nullptr,
        [](sqlite3_context*, int, sqlite3_value**) { ::kill(::getpid(), SIGKILL); }, nullptr, nullptr);
    if (!db->exec("CREATE TEMP TRIGGER die_after_first AFTER INSERT ON main.quest_events BEGIN SELECT die(); END")) {
      ::_exit(3);
    }
    QuestConnection c(std::move(*db));
    auto file = read_progress_file(path);
    if (!file) ::_exit(4);
    (void)apply_progress_import(c, *file, 1);
    ::_exit(5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The child must have died by the signal. A normal exit means the trigger never fired, and the
  // counts below would prove nothing.
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exited with " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  // After the kill, no event of the file and no counter of it is present. The earlier counter is
  // the only row.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM quest_events"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM objective_counters"), 1);

  // Nothing was lost either: the file applies in full afterwards.
  r = apply(path);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["events_added"], 3);
}

// "[]" is not a progress document. The preview reports invalid_json without logging, while the
// apply also logs its failure once. Both commands refuse a relative path and report a missing file
// as read_failed.
TEST_F(ProgressImport, FileAndPathErrorsAndAStoreThatCannotBeAsked) {
  test::write_file(dir / "bad.json", "[]");
  fakes::LogCapture log;
  auto p = preview((dir / "bad.json").string());
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "invalid_json");
  EXPECT_TRUE(log.lines_with("ilerleme").empty());
  auto r = apply((dir / "bad.json").string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid_json");
  EXPECT_EQ(log.lines_with("ilerleme içe aktarılamadı: invalid_json").size(), 1u);
  for (const char* cmd : {"progress_import_preview", "progress_import_apply"}) {
    auto bad_path = call(cmd, {{"path", "relative.json"}});
    ASSERT_FALSE(bad_path);
    EXPECT_EQ(bad_path.error(), "invalid_path");
    auto missing = call(cmd, {{"path", (dir / "missing.json").string()}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "read_failed");
  }

  auto path = write_file({started("a", 1)}, {});
  // With quest_events gone, the preview still succeeds. It reports valid false with db_error, zero
  // counts and no modes, and logs the store failure once.
  ASSERT_TRUE(conn().db().exec("DROP TABLE quest_events"));
  p = preview(path);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->dump(),
            R"({"valid":false,"error":"db_error","events_total":0,"events_new":0,"counters":0,"modes":[]})");
  EXPECT_EQ(log.lines_with("yedek: görev günlüğü işlemi başarısız").size(), 1u);
}

}  // namespace
