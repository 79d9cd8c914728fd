/*
 * Tests the SQLite settings store. It covers schema creation, load_settings reading one row per
 * key with a fallback and warning per unreadable key, store_settings writing every key
 * all-or-nothing, the single-key helpers, and open_app_database falling back to an in-memory
 * database at startup. The rows and put helpers reach the key/value table directly, bypassing the
 * store, so tests can plant malformed rows and snapshot the whole table. LogCapture records which
 * warnings and errors each step writes.
 */
#include "settings/store.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "settings/log_capture.hpp"
#include "support/temp_dir.hpp"

using namespace va;
using va::test::LogCapture;
using va::test::TempDir;
namespace fs = std::filesystem;

namespace {

// Snapshots every row, including keys the settings record does not own, so tests can compare the
// table before and after a failed write.
std::map<std::string, std::string> rows(Database& db) {
  std::map<std::string, std::string> out;
  auto st = db.prepare("SELECT key, value FROM settings");
  while (*st->step()) out[st->column_text(0)] = st->column_text(1);
  return out;
}

void put(Database& db, std::string_view key, std::string_view value) {
  // INSERT OR REPLACE overwrites any earlier row for the same key.
  auto st = db.prepare("INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)");
  st->bind(1, key).bind(2, value);
  ASSERT_TRUE(st->run());
}

Database open_file(const TempDir& dir) {
  // The file sits under a "nested" folder that does not exist yet, so schema creation must create
  // the parent folder too.
  auto db = create_settings_schema((dir.path() / "nested" / "velgan-atlas.db").string());
  EXPECT_TRUE(db) << db.error().message;
  return std::move(*db);
}

}  // namespace

TEST(SettingsStore, SchemaAndEmptyTableGiveDefaults) {
  TempDir dir;
  Database db = open_file(dir);
  EXPECT_TRUE(fs::exists(dir.path() / "nested" / "velgan-atlas.db"));
  // Both tables and the heatmap index exist.
  auto st = db.prepare("SELECT name FROM sqlite_master WHERE name IN ('settings','positions','positions_map_at')");
  int found = 0;
  while (*st->step()) ++found;
  EXPECT_EQ(found, 3);

  // The log is captured only after the schema exists, so it sees only load_settings; an empty
  // table gives defaults with no warnings.
  LogCapture log;
  auto s = load_settings(db);
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, Settings{});
  EXPECT_TRUE(log.lines().empty());

  // ":memory:" names an SQLite in-memory database, and no file of that name appears.
  auto mem = create_settings_schema(":memory:");
  ASSERT_TRUE(mem);
  EXPECT_TRUE(mem->exec("SELECT count(*) FROM positions"));
  EXPECT_FALSE(fs::exists(":memory:"));
}

TEST(SettingsStore, LoadReadsRowsAndFallsBackPerKey) {
  TempDir dir;
  Database db = open_file(dir);
  // Booleans are read from "1"; the row "true" leaves the value false and logs no warning.
  put(db, "delete_screenshots", "true");
  put(db, "first_run_done", "1");
  // game_language must be stored unquoted, as "tr" is below; the JSON-quoted "\"ru\"" is
  // unreadable, so it falls back to En with a warning.
  put(db, "game_language", "\"ru\"");
  put(db, "language", "");
  put(db, "logs_dir", "C:\\Games\\Logs");
  // An unreadable group falls back to its defaults with one warning, while the other groups still
  // load.
  put(db, "minimap", "not json");
  put(db, "price", "{\"dwell_ms\":5000,\"hover\":true}");
  put(db, "hotkeys", "{\"toggle_minimap\":\"alt+ctrl+k\",\"bogus\":\"x\"}");
  put(db, "needs", "{\"hideout_levels\":{\"10\":2,\"2\":1}}");
  LogCapture log;
  auto s = load_settings(db);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->delete_screenshots);
  EXPECT_TRUE(s->first_run_done);
  EXPECT_EQ(s->game_language, Language::En);
  EXPECT_EQ(s->language, "");
  EXPECT_EQ(s->logs_dir, fs::path("C:\\Games\\Logs"));
  EXPECT_EQ(s->minimap, MinimapPrefs{});
  EXPECT_TRUE(s->price.hover);
  // Loaded values are sanitised, so dwell_ms 5000 is clamped to 800.
  EXPECT_EQ(s->price.dwell_ms, 800u);
  EXPECT_EQ(s->hotkeys.at(HotkeyAction::ToggleMinimap), "Ctrl+Alt+K");
  EXPECT_EQ(s->hotkeys.at(HotkeyAction::FocusMain), "Ctrl+Alt+R");
  EXPECT_EQ(s->hotkeys.size(), 13u);
  EXPECT_EQ(s->needs.hideout_levels.size(), 2u);
  // The unknown hotkey name is dropped without a word; the two unreadable rows warn once each.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"WARN ayar okunamadı, varsayılan kullanıldı: game_language",
                                                   "WARN ayar grubu okunamadı, varsayılan kullanıldı: minimap"}));

  // Any of these makes the whole hotkeys group fall back to the defaults with a warning: a
  // non-string binding, an array, an unknown name with a non-string value, or trailing text.
  for (auto bad : {"{\"toggle_minimap\":5}", "[\"Ctrl+Alt+M\"]", "{\"bogus\":5}", "{\"toggle_minimap\":\"x\"} ,"}) {
    put(db, "hotkeys", bad);
    auto again = load_settings(db);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->hotkeys, default_hotkeys()) << bad;
    EXPECT_EQ(log.lines().back(), "WARN ayar grubu okunamadı, varsayılan kullanıldı: hotkeys") << bad;
  }
  put(db, "game_language", "tr");
  EXPECT_EQ(load_settings(db)->game_language, Language::Tr);
}

TEST(SettingsStore, StoreWritesAllKeysAndRemovesAbsentFolders) {
  TempDir dir;
  Database db = open_file(dir);
  Settings s;
  s.logs_dir = "/games/logs";
  s.screenshots_dir = "/games/shots";
  s.minimap.opacity = 7;
  s.game_language = Language::Ru;
  s.hotkeys = {{HotkeyAction::PriceLookup, "shift+ctrl+p"}};
  put(db, "remote_config_cache", "{\"a\":1}");
  // store_settings writes a sanitised copy and leaves unrelated rows such as remote_config_cache
  // untouched.
  ASSERT_TRUE(store_settings(db, s));
  EXPECT_EQ(s.minimap.opacity, 7);  // the caller's record is not changed

  auto r = rows(db);
  // Fourteen settings keys plus the unrelated row, since both folders are set.
  EXPECT_EQ(r.size(), 15u);
  EXPECT_EQ(r["remote_config_cache"], "{\"a\":1}");
  // Enums and paths are stored as plain text, booleans as "0" or "1", and groups as JSON text.
  EXPECT_EQ(r["game_language"], "ru");
  EXPECT_EQ(r["delete_screenshots"], "0");
  EXPECT_EQ(r["logs_dir"], "/games/logs");
  EXPECT_NE(r["minimap"].find("\"opacity\":1.0"), std::string::npos) << r["minimap"];
  EXPECT_NE(r["hotkeys"].find("\"price_lookup\":\"Ctrl+Shift+P\""), std::string::npos);

  auto loaded = load_settings(db);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->minimap.opacity, 1.0);
  EXPECT_EQ(loaded->logs_dir, fs::path("/games/logs"));
  // Storing and loading gives the sanitised record, not the one passed in.
  EXPECT_EQ(*loaded, sanitize_settings(s));

  // Clearing a folder deletes its row rather than writing null.
  s.logs_dir.reset();
  ASSERT_TRUE(store_settings(db, s));
  EXPECT_EQ(rows(db).count("logs_dir"), 0u);
  EXPECT_FALSE(load_settings(db)->logs_dir);
}

// A store that fails part-way (here at the last row, refused by a trigger) leaves the table exactly
// as it was; so does a folder path that is not valid Unicode.
TEST(SettingsStore, FailedStoreLeavesTableUnchanged) {
  TempDir dir;
  Database db = open_file(dir);
  Settings before;
  before.language = "en";
  before.screenshots_dir = "/old/shots";
  ASSERT_TRUE(store_settings(db, before));
  auto table = rows(db);

  // The trigger refuses only the phone row, so earlier rows of the same store have already been
  // written when it fails. The unchanged table shows those writes were undone.
  ASSERT_TRUE(db.exec("CREATE TRIGGER refuse_phone BEFORE INSERT ON settings WHEN NEW.key = 'phone' "
                      "BEGIN SELECT RAISE(ABORT, 'phone refused'); END"));
  Settings next;
  next.language = "ru";
  next.logs_dir = "/new/logs";
  auto r = store_settings(db, next);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("phone refused"), std::string::npos);
  EXPECT_EQ(rows(db), table);
  ASSERT_TRUE(db.exec("DROP TRIGGER refuse_phone"));

  // Bytes 0xFF and 0xFE cannot appear in UTF-8, so the path is refused before the table changes.
  next.screenshots_dir = fs::path(std::string("/bad/\xff\xfe"));
  auto bad = store_settings(db, next);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "path is not valid Unicode");
  EXPECT_EQ(rows(db), table);

  // The connection is usable afterwards: no transaction was left open.
  next.screenshots_dir.reset();
  // A successful store straight after proves no transaction was left open.
  EXPECT_TRUE(store_settings(db, next));
  EXPECT_EQ(load_settings(db)->language, "ru");
}

TEST(SettingsStore, SingleKeyInterface) {
  TempDir dir;
  Database db = open_file(dir);
  // A missing key reads as an empty optional, not as an error.
  EXPECT_EQ(*read_setting_number(db, "heatmap_wipe_started_at_ms"), std::nullopt);
  // The largest 64-bit unsigned value is written as decimal text and reads back exactly.
  ASSERT_TRUE(write_setting_number(db, "heatmap_wipe_started_at_ms", 18446744073709551615ull));
  EXPECT_EQ(*read_setting_value(db, "heatmap_wipe_started_at_ms"), "18446744073709551615");
  EXPECT_EQ(*read_setting_number(db, "heatmap_wipe_started_at_ms"), 18446744073709551615ull);
  ASSERT_TRUE(write_setting_number(db, "activity_app_open_day", 0));
  EXPECT_EQ(*read_setting_value(db, "activity_app_open_day"), "0");

  struct Case {
    const char* text;
    std::optional<uint64_t> value;
  };
  LogCapture log;
  // "null" and an integer with blanks around it read without a warning. Negative, fractional,
  // quoted or exponent forms read as empty and warn under the key's name.
  for (auto c : std::initializer_list<Case>{{"null", std::nullopt}, {"  42 ", 42}, {"-1", std::nullopt},
                                            {"4.5", std::nullopt}, {"\"7\"", std::nullopt}, {"4e1", std::nullopt}}) {
    put(db, "n", c.text);
    auto v = read_setting_number(db, "n");
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, c.value) << c.text;
  }
  // null and 42 are readable; the other four warn.
  EXPECT_EQ(log.lines().size(), 4u);
  EXPECT_EQ(log.lines().back(), "WARN ayar grubu okunamadı, varsayılan kullanıldı: n");

  // A missing list reads as empty. An empty list is written as "[]", quotes inside strings
  // round-trip, and a list with a non-string element reads as empty.
  EXPECT_TRUE(read_setting_json(db, "seen_achievements")->empty());
  ASSERT_TRUE(write_setting_json(db, "seen_achievements", {}));
  EXPECT_EQ(*read_setting_value(db, "seen_achievements"), "[]");
  ASSERT_TRUE(write_setting_json(db, "notified_weekly_goals", {"a", "b\"c"}));
  EXPECT_EQ(*read_setting_json(db, "notified_weekly_goals"), (std::vector<std::string>{"a", "b\"c"}));
  put(db, "notified_weekly_goals", "[\"a\",1]");
  EXPECT_TRUE(read_setting_json(db, "notified_weekly_goals")->empty());

  // No key of the settings record can be written alone.
  ASSERT_TRUE(store_settings(db, Settings{}));
  auto table = rows(db);
  // Each key owned by the settings record is refused by the single-key writer, leaving the table
  // and a later load intact.
  for (auto key : kSettingsKeys) {
    auto r = write_setting_json(db, key, {"x"});
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error().message, "ayar anahtarı ayrı yazılamaz");
  }
  EXPECT_EQ(rows(db), table);
  EXPECT_TRUE(load_settings(db));
}

TEST(SettingsStore, DatabaseFailuresAreReturned) {
  TempDir dir;
  Database db = open_file(dir);
  // Without the table, every call returns an error instead of falling back to defaults.
  ASSERT_TRUE(db.exec("DROP TABLE settings"));
  EXPECT_FALSE(load_settings(db));
  EXPECT_FALSE(read_setting_value(db, "language"));
  EXPECT_FALSE(store_settings(db, Settings{}));
  EXPECT_FALSE(read_setting_number(db, "x"));
}

TEST(SettingsStore, StartupOpensFileOrFallsBackToMemory) {
  TempDir dir;
  {
    AppHandle app;
    app.set_paths(AppPaths{dir.path() / "data", std::nullopt, std::nullopt});
    auto opened = open_app_database(app);
    ASSERT_TRUE(opened.db);
    EXPECT_FALSE(opened.in_memory);
    EXPECT_EQ(opened.settings, Settings{});
    Settings s;
    s.language = "ru";
    // The store goes to the file, so the second block, with a fresh AppHandle, reads "ru" back.
    ASSERT_TRUE(store_settings(opened.db->conn, s));
  }
  {
    AppHandle app;
    app.set_paths(AppPaths{dir.path() / "data", std::nullopt, std::nullopt});
    auto opened = open_app_database(app);
    EXPECT_EQ(opened.settings.language, "ru");
  }
  // The database file's place is taken by a folder: the session runs on an in-memory database with
  // one ERROR line; an unknown data folder does the same without a line.
  fs::create_directories(dir.path() / "blocked" / "velgan-atlas.db");
  va::test::write_file(dir.path() / "plain-file", "x");  // a folder cannot be created under it
  for (auto paths : {AppPaths{dir.path() / "blocked", std::nullopt, std::nullopt},
                     AppPaths{dir.path() / "plain-file" / "data", std::nullopt, std::nullopt}, AppPaths{}}) {
    LogCapture log;
    AppHandle app;
    app.set_paths(paths);
    auto opened = open_app_database(app);
    ASSERT_TRUE(opened.db);
    EXPECT_TRUE(opened.in_memory);
    EXPECT_EQ(opened.settings, Settings{});
    auto list = opened.db->conn.prepare("PRAGMA database_list");
    ASSERT_TRUE(*list->step());
    EXPECT_EQ(list->column_text(2), "");  // no file behind the main database
    // The in-memory database has the full schema, so storing still works for the session.
    EXPECT_TRUE(store_settings(opened.db->conn, Settings{}));
    auto lines = log.lines();
    const std::string error = "ERROR ayar veritabanı açılamadı, ayarlar bu oturumda bellekte tutulacak: ";
    if (paths.app_data_dir == dir.path() / "blocked") {
      EXPECT_EQ(lines, std::vector<std::string>{error + "SQLite CannotOpen (kod 14)"});
    } else if (paths.app_data_dir) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(lines[0].starts_with(error + "klasör oluşturulamadı (")) << lines[0];
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}
