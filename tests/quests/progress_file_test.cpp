// The progress backup file: the exporter's exact layout, and the reader's verdict on real files.
#include "quests/progress_file.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "quest_tools_fixture.hpp"

using namespace va;
using namespace va::quests;
using va::quests::testing::QuestToolsTest;
using nlohmann::json;

namespace {

// A 24-character hex task id, used for counters that need a well-formed id.
const std::string kTask = "5f0aa1b2c3d4e5f600000001";

// Assembles a file text with the members in the order head, events, counters. A test passes its
// own head to drop, change or reorder format and version.
std::string doc(const std::string& events = "[]", const std::string& counters = "[]",
                const std::string& head = R"("format":"velgan-atlas-progress","version":1)") {
  return "{" + head + R"(,"events":)" + events + R"(,"counters":)" + counters + "}";
}

// extra is pasted raw inside the object after "source". Tests use it to add an unknown member,
// which makes the entry invalid.
std::string event(const std::string& mode, const std::string& task, const std::string& kind, const std::string& at,
                  const std::string& source, const std::string& extra = "") {
  return R"({"mode":")" + mode + R"(","task_id":")" + task + R"(","kind":")" + kind + R"(","at_ms":)" + at +
         R"(,"source":")" + source + "\"" + extra + "}";
}
// A well-formed event, reused where entries only need to be valid.
const std::string kGood = event("regular", "abc", "started", "5", "log");

// Always writes a pve counter. Only the task, objective and count vary.
std::string counter(const std::string& task, const std::string& objective, const std::string& count) {
  return R"({"mode":"pve","task_id":")" + task + R"(","objective_id":")" + objective + R"(","count":)" + count + "}";
}

// Writes the text to progress.json in a fresh temporary folder and reads it back through
// read_progress_file. verdict folds the result into "ok" or the error code.
class ProgressFileRead : public ::testing::Test {
 protected:
  tl::expected<ProgressFile, ProgressError> read(const std::string& text) {
    auto p = dir / "progress.json";
    test::write_file(p, text);
    return read_progress_file(p);
  }
  std::string verdict(const std::string& text) {
    auto r = read(text);
    return r ? "ok" : r.error();
  }
  test::TempDir dir;
};

// The codes rank invalid_json, then wrong_format, then unsupported_version, then invalid_entry,
// whichever member comes first in the text. A bad event before a wrong format gives wrong_format.
// A bad event with version -1 gives unsupported_version. The version must be the integer 1, not
// 1.0 or "1". Entries must have exactly the known members. A wipe must name the task "*". Ids
// longer than 64 characters, or with "." or spaces, are refused. Counts run from 0 to 4294967295
// and at_ms from 0 to the int64 maximum.
TEST_F(ProgressFileRead, CodesKeepTheirPrecedenceWhateverTheMemberOrder) {
  const std::string bad_event = "[" + event("regular", "abc", "started", "5", "log", R"(,"note":"x")") + "]";
  struct Case {
    std::string text;
    std::string code;
  };
  const Case cases[] = {
      {"[]", "invalid_json"},
      {"", "invalid_json"},
      {doc() + " x", "invalid_json"},
      {"\"velgan-atlas-progress\"", "invalid_json"},
      // A syntax error after a bad entry still makes the file not JSON.
      {doc(bad_event) + "{", "invalid_json"},
      {doc("[]", "[]", R"("version":1)"), "wrong_format"},
      {doc("[]", "[]", R"("format":"velgan-atlas","version":1)"), "wrong_format"},
      {doc("[]", "[]", R"("format":["velgan-atlas-progress"],"version":1)"), "wrong_format"},
      // A bad event written before a wrong format: the format is told first.
      {R"({"events":)" + bad_event + R"(,"format":"other","version":1})", "wrong_format"},
      {doc("[]", "[]", R"("format":"velgan-atlas-progress","version":2)"), "unsupported_version"},
      {doc("[]", "[]", R"("format":"velgan-atlas-progress","version":1.0)"), "unsupported_version"},
      {doc("[]", "[]", R"("format":"velgan-atlas-progress","version":"1")"), "unsupported_version"},
      {doc("[]", "[]", R"("format":"velgan-atlas-progress")"), "unsupported_version"},
      {doc(bad_event, "[]", R"("format":"velgan-atlas-progress","version":-1)"), "unsupported_version"},
      {doc(bad_event), "invalid_entry"},
      {doc("[" + event("regular", "abc", "wipe", "5", "manual") + "]"), "invalid_entry"},
      {doc("[" + event("regular", "abc", "reset", "5", "log") + "]"), "invalid_entry"},
      {doc("[" + event("regular", std::string(65, 'a'), "started", "5", "log") + "]"), "invalid_entry"},
      {doc("[" + event("regular", "a.b", "started", "5", "log") + "]"), "invalid_entry"},
      {doc("[" + event("PVE", "abc", "started", "5", "log") + "]"), "invalid_entry"},
      {doc("[" + event("pve", "abc", "done", "5", "log") + "]"), "invalid_entry"},
      {doc("[" + event("pve", "abc", "started", "-1", "log") + "]"), "invalid_entry"},
      {doc("[" + event("pve", "abc", "started", "5.0", "log") + "]"), "invalid_entry"},
      {doc("[" + event("pve", "abc", "started", "\"5\"", "log") + "]"), "invalid_entry"},
      {doc("[" + event("pve", "abc", "started", "9223372036854775808", "log") + "]"), "invalid_entry"},
      {doc(R"([{"mode":"pve","task_id":"abc","kind":"started","at_ms":5}])"), "invalid_entry"},
      {doc(R"([{"mode":"pve","task_id":"abc","kind":"started","at_ms":5,"source":{"x":1}}])"), "invalid_entry"},
      {doc("[1]"), "invalid_entry"},
      {doc("[[]]"), "invalid_entry"},
      {doc("{}"), "invalid_entry"},
      {doc("null"), "invalid_entry"},
      {doc("[]", "[" + counter(kTask, "o", "4294967296") + "]"), "invalid_entry"},
      {doc("[]", "[" + counter(kTask, "o", "-1") + "]"), "invalid_entry"},
      {doc("[]", "[" + counter(kTask, "a b", "1") + "]"), "invalid_entry"},
      {doc("[]", "[" + counter("*", "o", "1") + "]"), "invalid_entry"},
      {doc("[]", R"([{"mode":"pve","task_id":"t","objective_id":"o","count":1,"extra":1}])"), "invalid_entry"},
      // Valid files.
      {R"({"format":"velgan-atlas-progress","version":1})", "ok"},
      {doc("[" + event("regular", "*", "wipe", "9223372036854775807", "manual") + "," +
           event("pve", std::string(64, 'a'), "finished", "0", "import") + "]",
           "[" + counter(kTask, "o", "0") + "," + counter(kTask, "o", "4294967295") + "]"),
       "ok"},
      {R"({"exported_at":5,"app_version":{"events":[1]},"version":1,"format":"velgan-atlas-progress"})", "ok"},
      // A member given twice counts with its last value; the earlier value's errors go with it.
      {R"({"format":"x","format":"velgan-atlas-progress","version":2,"version":1,"events":)" + bad_event +
           R"(,"events":[]})",
       "ok"},
      {R"({"format":"velgan-atlas-progress","version":1,"events":[],"events":5})", "invalid_entry"},
      {doc(R"([{"mode":"x","task_id":"abc","kind":"started","at_ms":"x","source":"log","mode":"pve","at_ms":5}])"),
       "ok"},
      {"\xEF\xBB\xBF" + doc(), "ok"},
  };
  // Each case streams its own text on failure, so a wrong verdict names the input.
  for (const auto& c : cases) EXPECT_EQ(verdict(c.text), c.code) << c.text;
}

// The reader neither sorts nor merges. The repeated kGood event comes back twice, and the counters
// keep file order, o2 before o1.
TEST_F(ProgressFileRead, GivesTheEntriesInFileOrder) {
  auto r = read(doc("[" + kGood + "," + event("pve", "*", "wipe", "7", "manual") + "," + kGood + "]",
                    "[" + counter(kTask, "o2", "3") + "," + counter(kTask, "o1", "0") + "]"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->events, (std::vector<QuestEvent>{
                           {"abc", 5, GameMode::Regular, QuestEventSource::Log, QuestEventKind::Started},
                           {"*", 7, GameMode::Pve, QuestEventSource::Manual, QuestEventKind::Wipe},
                           {"abc", 5, GameMode::Regular, QuestEventSource::Log, QuestEventKind::Started},
                       }));
  EXPECT_EQ(r->counters, (std::vector<FileCounter>{{GameMode::Pve, kTask, "o2", 3}, {GameMode::Pve, kTask, "o1", 0}}));
}

// The document is padded with spaces, which keeps the JSON valid, so only the size decides.
// Exactly kProgressFileMaxBytes bytes is accepted, and one byte more gives too_large.
TEST_F(ProgressFileRead, SizeLimitAndFilesThatCannotBeRead) {
  std::string exact = doc();
  exact += std::string(kProgressFileMaxBytes - exact.size(), ' ');
  EXPECT_EQ(verdict(exact), "ok");
  EXPECT_EQ(verdict(exact + " "), "too_large");

  // A missing file and a folder both give read_failed.
  EXPECT_EQ(read_progress_file(dir / "missing.json").error(), "read_failed");
  EXPECT_EQ(read_progress_file(dir.path()).error(), "read_failed");
  // A named pipe is refused without waiting for a writer.
  auto fifo = dir / "pipe.json";
  // The pipe has no writer. A blocking open would hang the test here, so the prompt read_failed is
  // part of what is checked.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(read_progress_file(fifo).error(), "read_failed");
}

// Runs over the shared quest store fixture, so exports read a real database file.
class ProgressExport : public QuestToolsTest {};

// The store holds one event per mode and one pve counter. It is exported at a fixed time and
// compared with a checked-in file byte for byte, so any change to layout, order or spacing fails.
TEST_F(ProgressExport, WritesTheDocumentByteForByte) {
  add({kTask, 1772355000000, GameMode::Regular, QuestEventSource::Log, QuestEventKind::Started});
  add({"*", 1772355500000, GameMode::Pve, QuestEventSource::Manual, QuestEventKind::Wipe});
  add_counter(GameMode::Pve, kTask, "obj_1", 3, 1772355600000);
  auto built = build_progress_export(conn(), "1.0.0", 1772355907999);
  ASSERT_TRUE(built) << built.error();
  EXPECT_EQ(built->events, 2u);
  EXPECT_EQ(built->counters, 1u);
  EXPECT_EQ(built->bytes, test::read_file(VA_SOURCE_DIR "/tests/quests/data/progress_export.json"));
  // A negative export time prints as the epoch.
  EXPECT_EQ(format_exported_at(-5), "1970-01-01T00:00:00Z");
}

// The upper-case ".JSON" extension is accepted. An empty store exports zero counts, and its file
// still holds both arrays, written empty and indented by two spaces.
TEST_F(ProgressExport, CommandWritesAFileThatReadsBackAsTheStore) {
  auto empty = dir / "Empty.JSON";
  auto r = call("progress_export", {{"path", empty.string()}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"events":0,"counters":0})");
  auto back = read_progress_file(empty);
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(back->events.empty());
  EXPECT_TRUE(back->counters.empty());
  EXPECT_NE(test::read_file(empty).find("\"events\": [],\n  \"counters\": []\n}"), std::string::npos);

  std::vector<QuestEvent> stored = {
      {"b", 9, GameMode::Pve, QuestEventSource::Import, QuestEventKind::Finished},
      {"a", 3, GameMode::Regular, QuestEventSource::Manual, QuestEventKind::Reset},
      {"*", 4, GameMode::Regular, QuestEventSource::Manual, QuestEventKind::Wipe},
  };
  for (const auto& e : stored) add(e);
  add_counter(GameMode::Regular, "t", "o", 2, 1);
  add_counter(GameMode::Pve, "t", "o", 5, 1);
  auto file = dir / "progress.json";
  r = call("progress_export", {{"path", file.string()}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), R"({"events":3,"counters":2})");
  back = read_progress_file(file);
  ASSERT_TRUE(back) << back.error();
  // Events come back equal to the stored list, in the order they were added: b at 9 before a at 3.
  // So the export does not sort them by time.
  EXPECT_EQ(back->events, stored);
  // Counters in the stored mode text's order: pve before regular.
  EXPECT_EQ(back->counters, (std::vector<FileCounter>{{GameMode::Pve, "t", "o", 5}, {GameMode::Regular, "t", "o", 2}}));
}

// The refused paths are a relative name, a non-json extension, a bare ".json", and "..". A missing
// parent folder passes the path check but fails the write, logged once. The update refusal comes
// before any file is created.
TEST_F(ProgressExport, RefusesBadPathsAndReportsAFailedWrite) {
  for (const std::string& p : {std::string("progress.json"), (dir / "progress.txt").string(), (dir / ".json").string(),
                               (dir / "..").string()}) {
    auto r = call("progress_export", {{"path", p}});
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error(), "invalid_path") << p;
  }
  fakes::LogCapture log;
  auto r = call("progress_export", {{"path", (dir / "missing" / "progress.json").string()}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "write_failed");
  EXPECT_EQ(log.lines_with("ilerleme dışa aktarılamadı: write_failed").size(), 1u);

  update_needed = true;
  r = call("progress_export", {{"path", (dir / "p.json").string()}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "update_required");
  EXPECT_FALSE(std::filesystem::exists(dir / "p.json"));
}

}  // namespace
