/*
 * Writes the last wipe's start time into the settings table, or does nothing when no settings
 * database is registered.
 */
#include "quests/wipe_setting.hpp"

#include <mutex>

#include "lib/app.hpp"
#include "settings/store.hpp"

namespace va::quests {

void store_heatmap_wipe_time(AppHandle& app, uint64_t at_ms) {
  auto db = app.registry().try_get<AppDb>();
  if (!db) return;
  std::lock_guard lk(db->mu);
  (void)write_setting_number(db->conn, "heatmap_wipe_started_at_ms", at_ms);
}

}  // namespace va::quests
