#pragma once
// The data cache database: one table `datasets` holding the last fetched body of every dataset
// (and the data server's last manifest) from one run of the program to the next.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "data/catalogue.hpp"
#include "lib/db.hpp"

namespace va {

struct CacheRow {
  std::vector<uint8_t> body;
  std::optional<std::string> etag;
  DataSource source = DataSource::Disk;
  uint64_t fetched_at_ms = 0;
  uint64_t checked_at_ms = 0;
};

// Opens (creating when missing) the cache file and makes sure the table exists; the parent
// folder is created first.
DbResult<Database> open_data_cache(const std::filesystem::path& path);
// The in-memory cache of a session whose file cannot be used. Stops the program when even that
// fails.
Database open_memory_data_cache();

// A row for the key, nothing when there is none, or the database error. A body stored as anything
// but a BLOB is a column-type error.
DbResult<std::optional<CacheRow>> read_cached_row(Database& db, const std::string& key);
DbResult<void> write_cache_row(Database& db, const std::string& key, const CacheRow& row);
DbResult<void> touch_cache_row(Database& db, const std::string& key, uint64_t fetched_at_ms,
                               uint64_t checked_at_ms);
DbResult<void> delete_cache_row(Database& db, const std::string& key);

// Every row's key and fetch time (negative stored times read as 0), for the status list. Any
// statement, row or column failure fails the whole read.
DbResult<std::vector<std::pair<std::string, uint64_t>>> read_cache_times(Database& db);

// The WARN line every caller writes when a cache operation fails, then carries on.
void log_cache_error(const DbError& error);

// A column read back with the wrong storage class.
DbError column_type_error(const char* column);

}  // namespace va
