// Opening the data cache at start-up with its fallbacks.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "data/cache.hpp"
#include "data/cache_open.hpp"
#include "settings/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace va {
namespace {

// A 4096-byte file of 'x' is not a database. Start-up deletes its journal and wal files, rebuilds
// the cache at the same path and logs exactly one WARN line. Reopening the path shows that the row
// reached disk, with the source stored as the word "relay" and the body as a blob.
TEST(CacheStartup, GarbageFileIsRebuiltWithItsJournalFiles) {
  test::LogCapture log;
  test::TempDir dir;
  const auto path = dir / kDataCacheFile;
  test::write_file(path, std::string(4096, 'x'));
  test::write_file(dir / "data-cache.db-journal", "stale journal");
  test::write_file(dir / "data-cache.db-wal", "stale log");

  Database db = open_data_cache_at_startup(dir.path());
  EXPECT_FALSE(std::filesystem::exists(dir / "data-cache.db-journal"));
  EXPECT_FALSE(std::filesystem::exists(dir / "data-cache.db-wal"));
  CacheRow row;
  row.body = {'{', '}'};
  row.source = DataSource::Relay;
  ASSERT_TRUE(write_cache_row(db, "items.en", row));

  // The rebuilt file is a real database on disk.
  auto again = Database::open(path);
  ASSERT_TRUE(again);
  auto st = again->prepare("select key, source, typeof(body) from datasets");
  ASSERT_TRUE(st);
  ASSERT_TRUE(*st->step());
  EXPECT_EQ(st->column_text(0), "items.en");
  EXPECT_EQ(st->column_text(1), "relay");
  EXPECT_EQ(st->column_text(2), "blob");

  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("WARN veri önbelleği açılamadı, yeniden oluşturuluyor: ", 0), 0u) << lines[0];
}

// Only SQLITE_NOTADB and SQLITE_CORRUPT mark the file's content as unreadable and so allow
// deletion. Busy, locked, permission, cannot-open, read-only, full and I/O errors all keep the
// file.
TEST(CacheStartup, OnlyUnreadableContentIsDeleted) {
  auto err = [](int code) {
    DbError e;
    e.code = code;
    return e;
  };
  EXPECT_TRUE(cache_file_unusable(err(SQLITE_NOTADB)));
  EXPECT_TRUE(cache_file_unusable(err(SQLITE_CORRUPT)));
  for (int kept : {SQLITE_BUSY, SQLITE_LOCKED, SQLITE_PERM, SQLITE_CANTOPEN, SQLITE_READONLY, SQLITE_FULL, SQLITE_IOERR}) {
    EXPECT_FALSE(cache_file_unusable(err(kept))) << kept;
  }
}

// A directory at the cache path cannot be opened, but the directory and its contents survive. The
// session gets an in-memory database that still accepts writes, and the second of two log lines is
// the ERROR.
TEST(CacheStartup, AFileThatCannotBeOpenedKeepsItsDataAndTheSessionRunsInMemory) {
  test::LogCapture log;
  test::TempDir dir;
  // A folder in the file's place: not a database problem, so nothing is deleted.
  std::filesystem::create_directories(dir / kDataCacheFile / "keep");
  Database db = open_data_cache_at_startup(dir.path());
  EXPECT_TRUE(std::filesystem::exists(dir / kDataCacheFile / "keep"));
  CacheRow row;
  row.body = {'x'};
  EXPECT_TRUE(write_cache_row(db, "items.en", row));
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("ERROR veri önbelleği açılamadı, bu oturumda bellekte tutulacak: ", 0), 0u) << lines[1];
}

// Without a folder the cache is an open in-memory database, and no line is logged.
TEST(CacheStartup, NoApplicationFolderUsesMemoryWithoutALogLine) {
  test::LogCapture log;
  Database db = open_data_cache_at_startup(std::nullopt);
  EXPECT_TRUE(db.is_open());
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace va
