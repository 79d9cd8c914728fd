#include "data/cache_open.hpp"

#include <sqlite3.h>

#include "data/cache.hpp"
#include "lib/db_error.hpp"
#include "lib/log.hpp"

namespace va {

bool cache_file_unusable(const DbError& error) {
  return error.code == SQLITE_NOTADB || error.code == SQLITE_CORRUPT;
}

void remove_cache_files(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    std::filesystem::remove(std::filesystem::path(path.string() + suffix), ec);
  }
}

Database open_data_cache_at_startup(const std::optional<std::filesystem::path>& app_data_dir) {
  if (!app_data_dir) return open_memory_data_cache();
  const auto path = *app_data_dir / kDataCacheFile;
  auto first = open_data_cache(path);
  if (first) return std::move(*first);
  log_warn("veri önbelleği açılamadı, yeniden oluşturuluyor: " + db_error_message(first.error()));
  // Only a file SQLite cannot read as a database is thrown away; a busy or unreadable file keeps
  // the cached data of earlier runs and is simply tried once more.
  if (cache_file_unusable(first.error())) remove_cache_files(path);
  auto second = open_data_cache(path);
  if (second) return std::move(*second);
  log_error("veri önbelleği açılamadı, bu oturumda bellekte tutulacak: " + db_error_message(second.error()));
  return open_memory_data_cache();
}

}  // namespace va
