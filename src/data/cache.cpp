/*
 * Keeps each dataset's last body, entity tag, source word and two times in one SQLite table keyed
 * by the dataset key text. Opening creates the folder and the table when they are missing. Reads
 * check every column's storage class before converting, so a row stored with the wrong types is
 * reported as SQLITE_MISMATCH instead of being coerced. Times pass through to_stored and
 * from_stored on every write and read.
 */
#include "data/cache.hpp"

#include <sqlite3.h>

#include <system_error>

#include "lib/db_error.hpp"
#include "lib/log.hpp"
#include "lib/panic.hpp"

namespace va {

namespace {

constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS datasets (\n"
    "    key TEXT PRIMARY KEY,\n"
    "    body BLOB NOT NULL,\n"
    "    etag TEXT,\n"
    "    source TEXT NOT NULL,\n"
    "    fetched_at_ms INTEGER NOT NULL,\n"
    "    checked_at_ms INTEGER NOT NULL\n"
    ")";

// Times are unsigned in memory and signed in the table: larger values are capped, negative
// stored values read as 0.
int64_t to_stored(uint64_t ms) { return ms > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(ms); }
// For example, from_stored(-5) gives 0 and to_stored(UINT64_MAX) stores INT64_MAX, so a huge time
// reads back as INT64_MAX, not the value written.
uint64_t from_stored(int64_t v) { return v < 0 ? 0 : static_cast<uint64_t>(v); }

}  // namespace

// Reports the mismatch with SQLite's own message for SQLITE_MISMATCH plus the column name in
// parentheses, under both the primary and the extended code.
DbError column_type_error(const char* column) {
  DbError e;
  e.code = SQLITE_MISMATCH;
  e.extended_code = SQLITE_MISMATCH;
  e.message = std::string(sqlite3_errstr(SQLITE_MISMATCH)) + " (" + column + ")";
  return e;
}

DbResult<Database> open_data_cache(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // A folder that cannot be made is reported as SQLITE_CANTOPEN, which the start-up opener does
    // not treat as an unusable file, so an existing cache file is kept and tried again.
    if (ec) {
      DbError e;
      e.code = SQLITE_CANTOPEN;
      e.extended_code = SQLITE_CANTOPEN;
      e.message = "klasör oluşturulamadı: " + ec.message();
      return tl::unexpected(e);
    }
  }
  auto db = Database::open(path);
  if (!db) return tl::unexpected(db.error());
  // CREATE TABLE IF NOT EXISTS leaves an existing table and its rows untouched, so running it on
  // every open does no harm.
  if (auto r = db->exec(kCreate); !r) return tl::unexpected(r.error());
  return db;
}

Database open_memory_data_cache() {
  auto db = Database::open_memory();
  if (!db) VA_FATAL("bellek içi SQLite: " + db.error().message);
  if (auto r = db->exec(kCreate); !r) VA_FATAL("bellek içi tablo: " + r.error().message);
  return std::move(*db);
}

DbResult<std::optional<CacheRow>> read_cached_row(Database& db, const std::string& key) {
  // key is the primary key, so one step finds the only possible row.
  auto st = db.prepare("SELECT body, etag, source, fetched_at_ms, checked_at_ms FROM datasets WHERE key = ?1");
  if (!st) return tl::unexpected(st.error());
  st->bind(1, std::string_view(key));
  auto has = st->step();
  if (!has) return tl::unexpected(has.error());
  if (!*has) return std::optional<CacheRow>();
  // A body written by write_cache_row, even an empty one, is stored as a BLOB, so this check
  // passes for it.
  if (st->column_type(0) != SQLITE_BLOB) return tl::unexpected(column_type_error("body"));
  if (st->column_type(1) != SQLITE_NULL && st->column_type(1) != SQLITE_TEXT) {
    return tl::unexpected(column_type_error("etag"));
  }
  if (st->column_type(2) != SQLITE_TEXT) return tl::unexpected(column_type_error("source"));
  if (st->column_type(3) != SQLITE_INTEGER) return tl::unexpected(column_type_error("fetched_at_ms"));
  if (st->column_type(4) != SQLITE_INTEGER) return tl::unexpected(column_type_error("checked_at_ms"));
  CacheRow row;
  row.body = st->column_blob(0);
  if (st->column_type(1) == SQLITE_TEXT) row.etag = st->column_text(1);
  row.source = source_from_stored(st->column_text(2));
  row.fetched_at_ms = from_stored(st->column_int64(3));
  row.checked_at_ms = from_stored(st->column_int64(4));
  return std::optional<CacheRow>(std::move(row));
}

DbResult<void> write_cache_row(Database& db, const std::string& key, const CacheRow& row) {
  // INSERT OR REPLACE removes any earlier row with the same key before inserting, so a write
  // leaves exactly one row per key.
  auto st = db.prepare(
      "INSERT OR REPLACE INTO datasets (key, body, etag, source, fetched_at_ms, checked_at_ms)\n"
      "             VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!st) return tl::unexpected(st.error());
  st->bind(1, std::string_view(key));
  // An empty body is still a BLOB, never NULL.
  static const uint8_t kEmpty = 0;
  // data() of an empty vector may be a null pointer, so a static byte's address is passed with
  // length 0. This keeps the value a zero-length BLOB and satisfies NOT NULL.
  st->bind_blob(2, row.body.empty() ? &kEmpty : row.body.data(), row.body.size());
  if (row.etag) {
    st->bind(3, std::string_view(*row.etag));
  } else {
    st->bind_null(3);
  }
  st->bind(4, source_word(row.source));
  st->bind(5, to_stored(row.fetched_at_ms));
  st->bind(6, to_stored(row.checked_at_ms));
  return st->run();
}

DbResult<void> touch_cache_row(Database& db, const std::string& key, uint64_t fetched_at_ms,
                               uint64_t checked_at_ms) {
  // Only the two times change; the body, tag and source stay as they are, and a key with no row
  // changes nothing.
  auto st = db.prepare("UPDATE datasets SET fetched_at_ms = ?2, checked_at_ms = ?3 WHERE key = ?1");
  if (!st) return tl::unexpected(st.error());
  st->bind(1, std::string_view(key));
  st->bind(2, to_stored(fetched_at_ms));
  st->bind(3, to_stored(checked_at_ms));
  return st->run();
}

DbResult<void> delete_cache_row(Database& db, const std::string& key) {
  auto st = db.prepare("DELETE FROM datasets WHERE key = ?1");
  if (!st) return tl::unexpected(st.error());
  st->bind(1, std::string_view(key));
  return st->run();
}

DbResult<std::vector<std::pair<std::string, uint64_t>>> read_cache_times(Database& db) {
  // The etag and source columns are selected only to be type-checked by the same rules as
  // read_cached_row; the body is never read.
  auto st = db.prepare("SELECT key, etag, source, fetched_at_ms, checked_at_ms FROM datasets");
  if (!st) return tl::unexpected(st.error());
  std::vector<std::pair<std::string, uint64_t>> rows;
  for (;;) {
    auto has = st->step();
    if (!has) return tl::unexpected(has.error());
    if (!*has) break;
    if (st->column_type(0) != SQLITE_TEXT) return tl::unexpected(column_type_error("key"));
    if (st->column_type(1) != SQLITE_NULL && st->column_type(1) != SQLITE_TEXT) {
      return tl::unexpected(column_type_error("etag"));
    }
    if (st->column_type(2) != SQLITE_TEXT) return tl::unexpected(column_type_error("source"));
    if (st->column_type(3) != SQLITE_INTEGER) return tl::unexpected(column_type_error("fetched_at_ms"));
    if (st->column_type(4) != SQLITE_INTEGER) return tl::unexpected(column_type_error("checked_at_ms"));
    rows.emplace_back(st->column_text(0), from_stored(st->column_int64(3)));
  }
  return rows;
}

void log_cache_error(const DbError& error) { log_warn("veri önbelleği hatası: " + db_error_message(error)); }

}  // namespace va
