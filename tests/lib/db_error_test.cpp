/*
 * Tests the texts that db_error_message builds for each DbFailure kind. SQLite codes are mapped to
 * names, with the full code kept in the text. The file then causes real failures through Database
 * to check the codes they carry, and checks io_error_kind_name for filesystem error codes.
 */
#include "lib/db_error.hpp"

#include <gtest/gtest.h>

#include "lib/io_error.hpp"
#include "support/temp_dir.hpp"

namespace va {
namespace {

TEST(DbErrorMessage, Texts) {
  EXPECT_EQ(db_error_message(DbFailure::sqlite(14)), "SQLite CannotOpen (kod 14)");
  EXPECT_EQ(db_error_message(DbFailure::sqlite(2067)), "SQLite ConstraintViolation (kod 2067)");
  EXPECT_EQ(db_error_message(DbFailure::sqlite(5)), "SQLite DatabaseBusy (kod 5)");
  // Codes that have no name fall back to "Unknown", and the number is still printed.
  for (int unknown : {1, 16, 24, 27, 100})
    EXPECT_EQ(db_error_message(DbFailure::sqlite(unknown)), "SQLite Unknown (kod " + std::to_string(unknown) + ")");
  EXPECT_EQ(db_error_message(DbFailure::invalid_path()), "geçersiz veritabanı yolu");
  EXPECT_EQ(db_error_message(DbFailure::create_folder(std::make_error_code(std::errc::permission_denied))),
            "klasör oluşturulamadı (PermissionDenied)");
  EXPECT_EQ(db_error_message(DbFailure::conversion()), "değer dönüştürülemedi");
  EXPECT_EQ(db_error_message(DbFailure::other()), "SQLite hatası (ayrıntı yazılmadı)");
  // A default DbError reads the same as DbFailure::other().
  EXPECT_EQ(db_error_message(DbError{}), "SQLite hatası (ayrıntı yazılmadı)");
}

TEST(DbErrorMessage, RealFailuresOfTheConnectionLayer) {
  test::TempDir dir;
  // A folder where the database file should be cannot be opened.
  std::filesystem::create_directories(dir / "db.sqlite");
  auto open = Database::open(dir / "db.sqlite");
  ASSERT_FALSE(open);
  EXPECT_EQ(db_error_message(open.error()), "SQLite CannotOpen (kod 14)");

  auto db = Database::open_memory();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("CREATE TABLE t (k TEXT PRIMARY KEY)"));
  ASSERT_TRUE(db->exec("INSERT INTO t VALUES ('a')"));
  auto dup = db->exec("INSERT INTO t VALUES ('a')");
  ASSERT_FALSE(dup);
  // A real duplicate primary key carries the extended code 1555 and is still named
  // ConstraintViolation.
  EXPECT_EQ(db_error_message(dup.error()), "SQLite ConstraintViolation (kod 1555)");
}

TEST(IoErrorKind, Names) {
  std::error_code ec;
  (void)std::filesystem::file_size("/definitely/not/here", ec);
  EXPECT_EQ(io_error_kind_name(ec), "NotFound");
  EXPECT_EQ(io_error_kind_name(std::make_error_code(std::errc::no_space_on_device)), "StorageFull");
  EXPECT_EQ(io_error_kind_name(std::make_error_code(std::errc::is_a_directory)), "IsADirectory");
  // Codes that have no mapping get "Uncategorized".
  EXPECT_EQ(io_error_kind_name(std::make_error_code(std::errc::protocol_error)), "Uncategorized");
}

}  // namespace
}  // namespace va
