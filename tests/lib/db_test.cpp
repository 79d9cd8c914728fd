/*
 * Tests Database on real files in a temporary folder per process. It covers bound parameters,
 * transactions that commit explicitly or roll back when destroyed, constraint errors that carry
 * code 19, and close() with and without a statement still prepared.
 */
#include "lib/db.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

using namespace va;

TEST(Database, BoundParametersTransactionsAndRollback) {
  // The process id in the folder name keeps runs that happen at the same time apart.
  auto dir = std::filesystem::temp_directory_path() / ("va-db-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto db = Database::open(dir / "t.db");
  ASSERT_TRUE(db) << db.error().message;
  ASSERT_TRUE(db->exec("CREATE TABLE t (k TEXT PRIMARY KEY, v INTEGER)"));
  {
    auto tx = Transaction::begin(*db);
    ASSERT_TRUE(tx);
    auto st = db->prepare("INSERT INTO t (k, v) VALUES (?1, ?2)");
    ASSERT_TRUE(st);
    // Input that looks like SQL stays data.
    st->bind(1, std::string_view("x'); DROP TABLE t; --")).bind(2, int64_t{7});
    ASSERT_TRUE(st->run());
    ASSERT_TRUE(tx->commit());
  }
  {
    // This transaction is destroyed without commit, so the DELETE is undone and the row is still
    // there for the SELECT.
    auto tx = Transaction::begin(*db);
    ASSERT_TRUE(db->exec("DELETE FROM t"));
  }  // rolled back
  auto q = db->prepare("SELECT k, v FROM t");
  ASSERT_TRUE(q);
  ASSERT_TRUE(*q->step());
  EXPECT_EQ(q->column_text(0), "x'); DROP TABLE t; --");
  EXPECT_EQ(q->column_int64(1), 7);
  // The SQL literal doubles the quote, which gives the same key as the bound value. The insert
  // therefore hits the primary key, which proves the bound text was stored exactly as given.
  auto dup = db->prepare("INSERT INTO t (k, v) VALUES ('x''); DROP TABLE t; --', 1)");
  ASSERT_TRUE(dup);
  auto r = dup->run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, 19);  // constraint
  std::filesystem::remove_all(dir);
}

TEST(Database, ClosingSettlesTheFileAndRefusesLaterUse) {
  auto dir = std::filesystem::temp_directory_path() / ("va-db-close-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (bool statement_left : {false, true}) {
    SCOPED_TRACE(statement_left ? "a statement still prepared" : "no statement left");
    auto db = Database::open(dir / "w.db");
    ASSERT_TRUE(db);
    // WAL mode creates the -wal file, and the test uses that file to tell when the connection has
    // really closed.
    ASSERT_TRUE(db->exec("PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS t(v); INSERT INTO t VALUES (1)"));
    ASSERT_TRUE(std::filesystem::exists(dir / "w.db-wal"));
    std::optional<Statement> kept;
    if (statement_left) kept = std::move(*db->prepare("SELECT v FROM t"));
    auto closed = db->close();
    // A prepared statement keeps the connection busy; it is released with that statement.
    EXPECT_EQ(closed.has_value(), !statement_left);
    EXPECT_FALSE(db->is_open());
    // After close, both exec and prepare fail with code 21 instead of reaching SQLite.
    EXPECT_EQ(db->exec("SELECT 1").error().code, 21);  // misuse
    EXPECT_EQ(db->prepare("SELECT 1").error().code, 21);
    kept.reset();
    // The -wal file disappears only once the kept statement is released. In the statement_left
    // case that is later than close().
    EXPECT_FALSE(std::filesystem::exists(dir / "w.db-wal"));
  }
  std::filesystem::remove_all(dir);
}
