#pragma once
// The settings table of the application database: one row per key, every value text. The record's
// fourteen keys are loaded and stored as a whole; other subsystems keep single keys in the same
// table through the small interface at the end.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app.hpp"
#include "lib/db.hpp"
#include "settings/settings.hpp"

namespace va {

// The application database connection (settings and positions tables) and the lock that every
// user of it takes, one call at a time. Shared by the settings store, the heatmap and the other
// settings-table users; the live state holds it too.
struct AppDb {
  std::mutex mu;
  Database conn;
};

// The keys of the settings record, in the order they are stored.
extern const std::array<std::string_view, 14> kSettingsKeys;

// Failures of this store that are not SQLite's own carry one of these codes and their text in
// `message`: a value that cannot be written (a path that is not valid Unicode, a refused key), or
// a database folder that cannot be created (`extended_code` then holds the errno value).
inline constexpr int kDbConversionFailure = -1;
inline constexpr int kDbFolderFailure = -2;

// Creates the file's folder when needed, opens or creates the database and its settings and
// positions tables. ":memory:" opens a database that lives for this run.
DbResult<Database> create_settings_schema(const std::string& path);

DbResult<std::optional<std::string>> read_setting_value(Database& db, std::string_view key);

// The sanitized record; a missing row gives its default, an unreadable row its default and one
// WARN line. Only database failures are errors.
DbResult<Settings> load_settings(Database& db);

// Writes a sanitized copy of `s` in one transaction: either all fourteen keys change or none.
DbResult<void> store_settings(Database& db, const Settings& s);

// Single keys kept by other subsystems.
DbResult<std::optional<uint64_t>> read_setting_number(Database& db, std::string_view key);
DbResult<void> write_setting_number(Database& db, std::string_view key, uint64_t value);
DbResult<std::vector<std::string>> read_setting_json(Database& db, std::string_view key);
// Refuses every key of the settings record: a single-key write there would corrupt a group row.
DbResult<void> write_setting_json(Database& db, std::string_view key, const std::vector<std::string>& values);
// Stores `text` as it stands under a single key (the minimap's remembered placements, the cached
// remote configuration); refuses the record's keys for the same reason.
DbResult<void> write_setting_text(Database& db, std::string_view key, std::string_view text);

// Readers used by load_settings; each returns its field's value.
DbResult<Language> read_game_language(Database& db);
DbResult<MinimapPrefs> read_minimap_prefs(Database& db);
DbResult<HotkeyMap> read_hotkeys(Database& db);
DbResult<PrivacyPrefs> read_privacy_prefs(Database& db);
DbResult<AlertPrefs> read_alert_prefs(Database& db);
DbResult<PricePrefs> read_price_prefs(Database& db);
DbResult<NeedsPrefs> read_needs_prefs(Database& db);
DbResult<PhonePrefs> read_phone_prefs(Database& db);

// The Turkish text of a database failure for log lines, this store's own failures included.
std::string db_failure_text(const DbError& e);

// Start-up: the application database and the settings it holds. Opens velgan-atlas.db in the
// application data folder; when the folder is unknown or the file cannot be opened, the session
// runs on an in-memory database (with an ERROR line for a file that failed). When even that cannot
// be opened the program stops. Settings that cannot be read give the defaults with a WARN line.
// The caller registers `db` (setup does, so the commands and the update path find it).
struct OpenedAppDatabase {
  std::shared_ptr<AppDb> db;
  Settings settings;
  bool in_memory = false;
};
OpenedAppDatabase open_app_database(const AppHandle& app);

}  // namespace va
