/*
 * Checks how load_snapshot_index turns the data/snapshot.json index under a resource root into a
 * folder and an entry map, and which WARN lines it logs, plus the RFC 3339 reader. The fixture
 * resets and reopens the log in a temporary folder per test; load writes the index and reads it
 * back, and warnings() returns only lines added since its previous call, so each check sees just
 * its own load's warnings.
 */
#include "data/snapshot_index.hpp"

#include <gtest/gtest.h>

#include "lib/log.hpp"
#include "lib/rfc3339.hpp"
#include "support/temp_dir.hpp"

namespace va {
namespace {

// Expected WARN texts: the first for an index rejected whole, the second once per skipped entry.
const std::string kBroken = "paket içi veri dizini bozuk; paket içi veri kullanılmayacak";
const std::string kSkipped = "paket içi veri dizininde geçersiz öğe atlandı";

class SnapshotIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Resetting before opening keeps log state from an earlier test out of this one.
    detail::reset_log_for_tests();
    open_log(logs.path());
    std::filesystem::create_directories(res / "data");
  }
  void TearDown() override { detail::reset_log_for_tests(); }

  SnapshotIndex load(const std::string& content) {
    test::write_file(res / "data" / "snapshot.json", content);
    return load_snapshot_index(res.path());
  }
  // WARN texts written since the last call.
  std::vector<std::string> warnings() {
    // Scanning restarts at seen_, the log size at the previous call, and keeps the text after "
    // WARN ", six characters, on each matching line.
    std::string log = test::read_file(logs / kLogFileName);
    std::vector<std::string> out;
    size_t pos = seen_;
    while (pos < log.size()) {
      size_t end = log.find('\n', pos);
      std::string line = log.substr(pos, end - pos);
      auto w = line.find(" WARN ");
      if (w != std::string::npos) out.push_back(line.substr(w + 6));
      pos = end + 1;
    }
    seen_ = log.size();
    return out;
  }

  test::TempDir logs, res;
  size_t seen_ = 0;
};

// Entries without fetched_at, the array form with a null time included, take generated_at,
// 1796407332000 ms; a given fetched_at is trimmed, and .9999 at +03:00 lands 999 ms later because
// extra digits are cut, not rounded. Snapshot keys put the language before the mode, unlike
// manifest keys, and unknown top-level members raise no warning.
TEST_F(SnapshotIndexTest, DefaultTimeComesFromGeneratedAt) {
  auto idx = load(R"({"generated_at":"2026-12-04T18:02:12Z",
                      "datasets":{"tasks.en.regular":{"path":"tasks-en-regular.json"},
                                  "items.en":{"path":"items.en.json","fetched_at":"  2025-06-01T12:00:00Z "},
                                  "prices.pve":{"path":"p.json","fetched_at":"2026-12-04T21:02:12.9999+03:00"},
                                  "hideout.tr":["hideout-tr.json", null]},
                      "extra":[1,2,{"x":{}}]})");
  EXPECT_EQ(idx.folder, res / "data");
  std::map<std::string, SnapshotEntry> want = {
      {"hideout.tr", {"hideout-tr.json", 1796407332000}},
      {"items.en", {"items.en.json", 1748779200000}},
      {"prices.pve", {"p.json", 1796407332999}},
      {"tasks.en.regular", {"tasks-en-regular.json", 1796407332000}},
  };
  EXPECT_EQ(idx.entries, want);
  EXPECT_TRUE(warnings().empty());
}

// Twelve of fourteen entries are skipped, one warning each: their keys have an unknown language,
// capitals or the mode first, or their file name or time is refused. Only the two hideout entries
// stay, on the generated_at time.
TEST_F(SnapshotIndexTest, EachBadEntryIsSkippedWithOneWarning) {
  auto idx = load(R"({"generated_at":"2026-12-04T18:02:12Z","datasets":{
      "items.de":{"path":"items-de.json"},
      "Items.en":{"path":"items.json"},
      "tasks.regular.en":{"path":"t.json"},
      "items.en":{"path":"Items.json"},
      "items.tr":{"path":"../x.json"},
      "items.ru":{"path":".json"},
      "prices.regular":{"path":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.json"},
      "prices.pve":{"path":"ok.json","fetched_at":"1969-12-31T23:59:59Z"},
      "tasks.en.pve":{"path":"sub/t.json"},
      "tasks.tr.pve":{"path":"-t.json"},
      "tasks.tr.regular":{"path":"x.js"},
      "tasks.ru.pve":{"path":"t.json","fetched_at":"yesterday"},
      "hideout.en":{"path":"a.json"},
      "hideout.ru":{"path":"abcd.json"}}})");
  std::map<std::string, SnapshotEntry> want = {{"hideout.en", {"a.json", 1796407332000}},
                                               {"hideout.ru", {"abcd.json", 1796407332000}}};
  EXPECT_EQ(idx.entries, want);
  auto w = warnings();
  EXPECT_EQ(w.size(), 12u);
  for (const auto& line : w) EXPECT_EQ(line, kSkipped);
}

// With no generated_at, an unreadable one or one before the epoch, an entry lacking fetched_at has
// no time and is dropped with a skip warning rather than a broken-index one.
TEST_F(SnapshotIndexTest, EntryWithoutAnyTimeIsSkipped) {
  for (const char* doc : {R"({"datasets":{"tasks.en.regular":{"path":"tasks-en-regular.json"}}})",
                          R"({"generated_at":"not a date","datasets":{"items.en":{"path":"i.json"}}})",
                          R"({"generated_at":"1960-01-01T00:00:00Z","datasets":{"items.en":{"path":"i.json"}}})"}) {
    auto idx = load(doc);
    EXPECT_TRUE(idx.entries.empty()) << doc;
    EXPECT_EQ(warnings(), std::vector<std::string>{kSkipped}) << doc;
  }
}

// Each of these rejects the whole index: wrong top-level or member types, trailing text, a
// byte-order mark, an entry without a string path, a numeric time, duplicate keys at the top or
// inside an entry, or an empty file.
TEST_F(SnapshotIndexTest, BrokenIndexesGiveOneLineAndNoSnapshot) {
  for (const char* doc : {
           "[]", "[1]", "not json", "{} trailing", "{\"datasets\":{}} {}", "\xEF\xBB\xBF{}",
           R"({"datasets":[]})", R"({"datasets":null})", R"({"generated_at":5})",
           R"({"datasets":{"items.en":{"fetched_at":"2026-12-04T18:02:12Z"}}})",
           R"({"datasets":{"items.en":{"path":7}}})", R"({"datasets":{"items.en":"items.json"}})",
           R"({"datasets":{"items.en":{"path":"a.json","fetched_at":1}}})",
           R"({"datasets":{},"datasets":{}})", R"({"generated_at":null,"generated_at":null})",
           R"({"datasets":{"items.en":{"path":"a.json","path":"b.json"}}})",
           R"([null,{},3])", "",
       }) {
    auto idx = load(doc);
    EXPECT_TRUE(idx.folder.empty()) << doc;
    EXPECT_TRUE(idx.entries.empty()) << doc;
    EXPECT_EQ(warnings(), std::vector<std::string>{kBroken}) << doc;
  }
}

// Empty objects, a null generated_at and the array form are accepted without entries or warnings;
// duplicate keys inside an unknown member go unchecked.
TEST_F(SnapshotIndexTest, AcceptedShapesWithoutEntries) {
  for (const char* doc : {"{}", R"({"generated_at":null})", " [null] ", R"(["2026-12-04T18:02:12Z",{}])",
                          "\n{\"other\":{\"a\":1,\"a\":2}}\n"}) {
    auto idx = load(doc);
    EXPECT_EQ(idx.folder, res / "data") << doc;
    EXPECT_TRUE(idx.entries.empty());
    EXPECT_TRUE(warnings().empty()) << doc;
  }
  // A dataset key given twice: the last one counts.
  auto idx = load(R"({"generated_at":"2026-12-04T18:02:12Z",
                      "datasets":{"items.en":{"path":"first.json"},"items.en":{"path":"second.json"}}})");
  ASSERT_EQ(idx.entries.size(), 1u);
  EXPECT_EQ(idx.entries["items.en"].file, "second.json");
}

// A missing index or a directory in its place logs one line naming the error kind; no resource
// root at all gives no folder and no warning.
TEST_F(SnapshotIndexTest, MissingFileOrFolder) {
  auto idx = load_snapshot_index(res / "nowhere");
  EXPECT_TRUE(idx.folder.empty());
  EXPECT_EQ(warnings(), std::vector<std::string>{"paket içi veri dizini okunamadı (NotFound)"});
  idx = load_snapshot_index(std::nullopt);
  EXPECT_TRUE(idx.folder.empty());
  EXPECT_TRUE(warnings().empty());
  std::filesystem::create_directories(res / "data" / "snapshot.json");
  idx = load_snapshot_index(res.path());
  EXPECT_EQ(warnings(), std::vector<std::string>{"paket içi veri dizini okunamadı (IsADirectory)"});
}

// Stricter on text than the entry readers, with no surrounding spaces allowed, yet instants before
// the epoch become negative milliseconds. Offsets need a colon, a fraction needs digits and is cut
// to milliseconds, and leap days are checked per year. Example: 15:32:12 at -02:30 is 18:02:12
// UTC, the same ms as the first case.
TEST(Rfc3339, Instants) {
  struct Case {
    const char* text;
    std::optional<int64_t> ms;
  } cases[] = {
      {"2026-12-04T18:02:12Z", 1796407332000},
      {"2026-12-04t18:02:12z", 1796407332000},
      {"2026-12-04T21:02:12+03:00", 1796407332000},
      {"2026-12-04T15:32:12-02:30", 1796407332000},
      {"2026-12-04T18:02:12.9999Z", 1796407332999},
      {"2026-12-04T18:02:12.5Z", 1796407332500},
      {"1970-01-01T00:00:00Z", 0},
      {"1969-12-31T23:59:59Z", -1000},
      {"2024-02-29T00:00:00Z", 1709164800000},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2026-12-04T18:02:12", std::nullopt},
      {"2026-12-04", std::nullopt},
      {"2026-12-04T18:02:12.Z", std::nullopt},
      {"2026-13-04T18:02:12Z", std::nullopt},
      {"2026-12-04T24:00:00Z", std::nullopt},
      {" 2026-12-04T18:02:12Z", std::nullopt},
      {"2026-12-04T18:02:12+0300", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_rfc3339_ms(c.text), c.ms) << c.text;
}

}  // namespace
}  // namespace va
