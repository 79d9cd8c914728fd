#pragma once
// Opening the data cache at start-up: the file in the application data folder, rebuilt once when
// SQLite says it is not a database or is corrupt, and an in-memory table for the session when the
// file still cannot be used.
#include <filesystem>
#include <optional>

#include "lib/db.hpp"

namespace va {

// The cache file's name inside the application data folder.
inline constexpr const char* kDataCacheFile = "data-cache.db";

// Whether an open failure means the file's content is unusable (as opposed to a lock, a missing
// permission or a full disk, where deleting the file would throw good data away).
bool cache_file_unusable(const DbError& error);

// Removes the cache file together with its rollback journal and write-ahead log files; failures
// are ignored.
void remove_cache_files(const std::filesystem::path& path);

// Never fails: without an application data folder the in-memory cache is used at once, without
// a log line.
Database open_data_cache_at_startup(const std::optional<std::filesystem::path>& app_data_dir);

}  // namespace va
