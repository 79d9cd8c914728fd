#pragma once
// One RAII SQLite connection type with prepared statements and bound parameters only.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace va {

// A failure of the database layer: SQLite's primary result code, its extended code and message.
struct DbError {
  int code = 0;
  int extended_code = 0;
  std::string message;
};

template <class T>
using DbResult = tl::expected<T, DbError>;

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1.
  Statement& bind(int index, int64_t v);
  Statement& bind(int index, double v);
  Statement& bind(int index, std::string_view v);
  Statement& bind_blob(int index, const void* data, size_t size);
  Statement& bind_null(int index);

  // True when a row is ready, false when done.
  DbResult<bool> step();
  DbResult<void> run();  // steps to completion, ignoring rows
  void reset();

  int column_count() const;
  bool column_is_null(int col) const;
  int64_t column_int64(int col) const;
  double column_double(int col) const;
  std::string column_text(int col) const;
  std::vector<uint8_t> column_blob(int col) const;
  int column_type(int col) const;  // SQLITE_INTEGER, SQLITE_TEXT, ...

 private:
  DbError bind_error_ = {};
  bool bind_failed_ = false;
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

class Database {
 public:
  Database() = default;
  Database(Database&& o) noexcept;
  Database& operator=(Database&& o) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Opens for reading and writing, creating the file when missing. ":memory:" opens an in-memory
  // database. The busy time-out is set to 5,000 ms.
  static DbResult<Database> open(const std::string& path);
  static DbResult<Database> open(const std::filesystem::path& path) { return open(path.string()); }
  static DbResult<Database> open_memory() { return open(std::string(":memory:")); }

  // Closes the connection now, so a journal or write-ahead log is settled on disk; the caller
  // ends every prepared statement first. Afterwards exec and prepare answer SQLITE_MISUSE. An
  // error means statements were still prepared: the connection is released with the last one.
  DbResult<void> close();

  DbResult<void> exec(const std::string& sql);  // one or more statements, no parameters
  DbResult<Statement> prepare(std::string_view sql);
  int64_t last_insert_rowid() const;
  int changes() const;
  bool is_open() const { return db_ != nullptr; }
  sqlite3* raw() const { return db_; }

  DbError last_error() const;

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

// Begins on construction; rolls back unless committed.
class Transaction {
 public:
  static DbResult<Transaction> begin(Database& db, bool immediate = false);
  DbResult<void> commit();
  Transaction(Transaction&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

 private:
  explicit Transaction(Database* db) : db_(db) {}
  Database* db_ = nullptr;
};

}  // namespace va
