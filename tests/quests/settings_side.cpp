/*
 * Helpers that give the quest tests an application database. One creates the settings schema in
 * memory and registers it with the app's registry, and the others look it up again and, under its
 * mutex, read, delete or rewrite a single setting.
 */
#include "settings_side.hpp"

#include <gtest/gtest.h>

#include "settings/store.hpp"

namespace va::quests::fakes {

bool register_memory_settings(AppHandle& app) {
  auto conn = create_settings_schema(":memory:");
  if (!conn) return false;
  auto db = std::make_shared<AppDb>();
  db->conn = std::move(*conn);
  return app.registry().manage(db);
}

std::optional<uint64_t> read_heatmap_wipe(AppHandle& app) {
  auto db = app.registry().try_get<AppDb>();
  std::lock_guard lk(db->mu);
  auto v = read_setting_number(db->conn, "heatmap_wipe_started_at_ms");
  EXPECT_TRUE(v);
  // A failed read fails the test and yields none; otherwise the stored number, or none, is passed
  // through.
  return v ? *v : std::nullopt;
}

void clear_heatmap_wipe(AppHandle& app) {
  auto db = app.registry().try_get<AppDb>();
  std::lock_guard lk(db->mu);
  EXPECT_TRUE(db->conn.exec("DELETE FROM settings WHERE key = 'heatmap_wipe_started_at_ms'"));
}

bool set_logs_dir(AppHandle& app, const std::optional<std::filesystem::path>& dir) {
  auto db = app.registry().try_get<AppDb>();
  if (!db) return false;
  std::lock_guard lk(db->mu);
  // logs_dir is changed by loading the whole settings record, replacing that field and storing the
  // record back.
  auto s = load_settings(db->conn);
  if (!s) return false;
  s->logs_dir = dir;
  return store_settings(db->conn, *s).has_value();
}

}  // namespace va::quests::fakes
