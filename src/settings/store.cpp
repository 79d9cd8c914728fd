/*
 * Keeps the settings record in a key/value SQLite table, one text row per field, and gives other
 * subsystems single-key access to the same table. Loading reads each of the fourteen keys through
 * read_setting_value, turning missing rows into defaults and unreadable rows into defaults plus
 * one WARN, then sanitizes the result. Storing sanitizes a copy and rewrites every record key
 * inside one transaction. Failures that belong to this store are DbError values with negative
 * codes, which db_failure_text turns into log text. open_app_database ties these together at
 * start-up: it creates the schema in the file or in memory, loads the record and wraps the
 * connection in a shared AppDb.
 */
#include "settings/store.hpp"

#include <filesystem>
#include <system_error>

#include "lib/db_error.hpp"
#include "lib/log.hpp"
#include "lib/panic.hpp"

namespace va {

// The order matches the Settings fields; write_setting_json and write_setting_text scan this list
// to refuse record keys, so a new record field must be added here too, with the count in the
// header changed to match.
const std::array<std::string_view, 14> kSettingsKeys = {
    "screenshots_dir", "logs_dir", "delete_screenshots", "language", "first_run_done", "game_language", "streamer_mode",
    "minimap",         "hotkeys",  "privacy",            "alerts",   "price",          "needs",         "phone",
};

namespace {

constexpr std::string_view kReadSql = "SELECT value FROM settings WHERE key = ?1";
// INSERT OR REPLACE depends on key being the primary key: writing a key again replaces its row
// instead of adding a second one.
constexpr std::string_view kWriteSql = "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)";
constexpr std::string_view kRemoveSql = "DELETE FROM settings WHERE key = ?1";

// The primary key allows at most one row per key, which is why read_setting_value takes only the
// first stepped row.
constexpr const char* kSettingsSchema = "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)";
// The heatmap's table lives in the same database and is created whenever it is opened.
constexpr const char* kPositionsSchema =
    "CREATE TABLE IF NOT EXISTS positions (id INTEGER PRIMARY KEY, map_id TEXT NOT NULL, x REAL NOT NULL, y REAL NOT "
    "NULL, floor TEXT, at_ms INTEGER NOT NULL);\n"
    "         CREATE INDEX IF NOT EXISTS positions_map_at ON positions (map_id, at_ms);";

// Prefix of the WARN line for any unreadable group or single-key row; the key name is appended
// after it.
constexpr std::string_view kGroupWarn = "ayar grubu okunamadı, varsayılan kullanıldı: ";

// Both codes are set to kDbConversionFailure so db_failure_text recognises the failure by code,
// while message keeps the detail for callers that log it directly.
DbError conversion_failure(std::string message) {
  DbError e;
  e.code = kDbConversionFailure;
  e.extended_code = kDbConversionFailure;
  e.message = std::move(message);
  return e;
}

// Prepares the upsert on each call and returns run's result, so a failed write reaches the caller
// as the statement's DbError.
DbResult<void> write_row(Database& db, std::string_view key, std::string_view value) {
  auto st = db.prepare(kWriteSql);
  if (!st) return tl::unexpected(st.error());
  st->bind(1, key).bind(2, value);
  return st->run();
}

DbResult<void> remove_row(Database& db, std::string_view key) {
  auto st = db.prepare(kRemoveSql);
  if (!st) return tl::unexpected(st.error());
  st->bind(1, key);
  return st->run();
}

// A lead byte fixes the sequence length (110xxxxx gives 2, 1110xxxx gives 3, 11110xxx gives 4);
// each continuation byte must be 10xxxxxx and adds six bits to cp, and a stray continuation byte
// or a lead of F8 or above fails at once. Example: C3 A9 gives len 2 and cp = 0x03 << 6 | 0x29 =
// 0xE9, which is at least 0x80, so it passes; C0 80 decodes to 0 and is refused as overlong.
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is invalid.
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not Unicode.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// An empty optional deletes the row so that a later load leaves the path unset. A path whose bytes
// are not valid UTF-8 gives a conversion failure, and in store_settings that failure ends the
// whole transaction.
DbResult<void> write_path(Database& db, std::string_view key, const std::optional<std::filesystem::path>& p) {
  if (!p) return remove_row(db, key);
  const std::string& text = p->native();
  if (!valid_utf8(text)) return tl::unexpected(conversion_failure("path is not valid Unicode"));
  return write_row(db, key, text);
}

// Booleans are stored as "1" and "0"; read_flag treats only "1" as true, so any other stored text
// reads as false.
const char* flag(bool b) { return b ? "1" : "0"; }

// Reads a group row: no row gives the defaults, a row that breaks the reading rules gives the
// defaults and one WARN naming the key.
template <class T, class Reader>
DbResult<T> read_group_row(Database& db, std::string_view key, Reader reader) {
  auto row = read_setting_value(db, key);
  if (!row) return tl::unexpected(row.error());
  if (!*row) return T{};
  // A parse failure and a reader failure both end at the same WARN, and the reader's message is
  // not logged; database failures were already passed up above.
  auto node = parse_strict_json(**row);
  if (node) {
    auto value = reader(*node);
    if (value) return std::move(*value);
  }
  log_warn(std::string(kGroupWarn) + std::string(key));
  return T{};
}

// A missing row and any text other than "1" both give false, with no WARN.
DbResult<bool> read_flag(Database& db, std::string_view key) {
  auto row = read_setting_value(db, key);
  if (!row) return tl::unexpected(row.error());
  return *row && **row == "1";
}

}  // namespace

// Store codes are mapped to DbFailure values first so they get the same wording as other failures.
// The folder code carries the errno in extended_code, which is rebuilt here as a generic
// std::error_code. Any other code goes to db_error_message as a SQLite failure.
std::string db_failure_text(const DbError& e) {
  if (e.code == kDbConversionFailure) return db_error_message(DbFailure::conversion());
  if (e.code == kDbFolderFailure)
    return db_error_message(DbFailure::create_folder(std::error_code(e.extended_code, std::generic_category())));
  return db_error_message(e);
}

DbResult<Database> create_settings_schema(const std::string& path) {
  // ":memory:" has no folder. A bare file name has an empty parent, so nothing is created for it.
  if (path != ":memory:") {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(parent, ec);
      // ec.value() is kept in extended_code so db_failure_text can rebuild the error code.
      if (ec) {
        DbError e;
        e.code = kDbFolderFailure;
        e.extended_code = ec.value();
        e.message = "klasör oluşturulamadı (" + ec.message() + ")";
        return tl::unexpected(e);
      }
    }
  }
  auto db = Database::open(path);
  if (!db) return tl::unexpected(db.error());
  // One transaction for the whole schema: on a new file each statement on its own would be a
  // commit with its own disk syncs, all of them on the start-up's road to the first page.
  auto tx = Transaction::begin(*db);
  if (!tx) return tl::unexpected(tx.error());
  if (auto r = db->exec(kSettingsSchema); !r) return tl::unexpected(r.error());
  if (auto r = db->exec(kPositionsSchema); !r) return tl::unexpected(r.error());
  // If either exec fails, the early return drops tx uncommitted, and the schema work is not
  // committed.
  if (auto r = tx->commit(); !r) return tl::unexpected(r.error());
  return db;
}

DbResult<std::optional<std::string>> read_setting_value(Database& db, std::string_view key) {
  auto st = db.prepare(kReadSql);
  if (!st) return tl::unexpected(st.error());
  st->bind(1, key);
  auto row = st->step();
  if (!row) return tl::unexpected(row.error());
  // No row means the key was never written; callers get an empty optional, which is distinct from
  // a stored empty text.
  if (!*row) return std::optional<std::string>();
  return std::optional<std::string>(st->column_text(0));
}

DbResult<Language> read_game_language(Database& db) {
  auto row = read_setting_value(db, "game_language");
  if (!row) return tl::unexpected(row.error());
  // A stored code that language_from_code does not know gives English, the same as a missing row,
  // but with a WARN.
  if (!*row) return Language::En;
  if (auto lang = language_from_code(**row)) return *lang;
  log_warn("ayar okunamadı, varsayılan kullanıldı: game_language");
  return Language::En;
}

DbResult<MinimapPrefs> read_minimap_prefs(Database& db) {
  return read_group_row<MinimapPrefs>(db, "minimap", [](const JsonNode& n) { return read_minimap_json(n); });
}
DbResult<HotkeyMap> read_hotkeys(Database& db) {
  auto m = read_group_row<HotkeyMap>(db, "hotkeys", [](const JsonNode& n) {
    return read_hotkeys_json(n, UnknownHotkeyNames::Skip);
  });
  if (!m) return m;
  // A missing or unreadable row comes back empty and so completes to the defaults.
  return normalize_hotkeys(*m);
}
DbResult<PrivacyPrefs> read_privacy_prefs(Database& db) {
  return read_group_row<PrivacyPrefs>(db, "privacy", [](const JsonNode& n) { return read_privacy_json(n); });
}
DbResult<AlertPrefs> read_alert_prefs(Database& db) {
  return read_group_row<AlertPrefs>(db, "alerts", [](const JsonNode& n) { return read_alerts_json(n); });
}
DbResult<PricePrefs> read_price_prefs(Database& db) {
  return read_group_row<PricePrefs>(db, "price", [](const JsonNode& n) { return read_price_json(n); });
}
DbResult<NeedsPrefs> read_needs_prefs(Database& db) {
  return read_group_row<NeedsPrefs>(db, "needs", [](const JsonNode& n) { return read_needs_json(n); });
}
DbResult<PhonePrefs> read_phone_prefs(Database& db) {
  return read_group_row<PhonePrefs>(db, "phone", [](const JsonNode& n) { return read_phone_json(n); });
}

// Reads the keys in kSettingsKeys order, and the first database error returns at once, discarding
// what was read. Paths and the language take the stored text as it is. The final sanitize keeps
// ranges and the hotkey map valid, even for rows written by another version.
DbResult<Settings> load_settings(Database& db) {
  Settings s;
// A macro rather than a helper because it must return from load_settings itself; it is undefined
// again right after use.
#define VA_TRY_ASSIGN(target, expr)               \
  do {                                            \
    auto r_ = (expr);                             \
    if (!r_) return tl::unexpected(r_.error());   \
    target = std::move(*r_);                      \
  } while (0)

  // One buffer serves the three text keys. Each VA_TRY_ASSIGN overwrites it, with an empty
  // optional too, so a missing later key never inherits an earlier key's text.
  std::optional<std::string> text;
  VA_TRY_ASSIGN(text, read_setting_value(db, "screenshots_dir"));
  if (text) s.screenshots_dir = std::filesystem::path(*text);
  VA_TRY_ASSIGN(text, read_setting_value(db, "logs_dir"));
  if (text) s.logs_dir = std::filesystem::path(*text);
  VA_TRY_ASSIGN(s.delete_screenshots, read_flag(db, "delete_screenshots"));
  VA_TRY_ASSIGN(text, read_setting_value(db, "language"));
  if (text) s.language = *text;
  VA_TRY_ASSIGN(s.first_run_done, read_flag(db, "first_run_done"));
  VA_TRY_ASSIGN(s.game_language, read_game_language(db));
  VA_TRY_ASSIGN(s.streamer_mode, read_flag(db, "streamer_mode"));
  VA_TRY_ASSIGN(s.minimap, read_minimap_prefs(db));
  VA_TRY_ASSIGN(s.hotkeys, read_hotkeys(db));
  VA_TRY_ASSIGN(s.privacy, read_privacy_prefs(db));
  VA_TRY_ASSIGN(s.alerts, read_alert_prefs(db));
  VA_TRY_ASSIGN(s.price, read_price_prefs(db));
  VA_TRY_ASSIGN(s.needs, read_needs_prefs(db));
  VA_TRY_ASSIGN(s.phone, read_phone_prefs(db));
#undef VA_TRY_ASSIGN
  return sanitize_settings(std::move(s));
}

// Sanitizing a copy means the stored rows always hold clamped values and a completed hotkey map,
// whatever the caller passes.
DbResult<void> store_settings(Database& db, const Settings& given) {
  const Settings s = sanitize_settings(clone_settings(given));
  auto tx = Transaction::begin(db);
  if (!tx) return tl::unexpected(tx.error());
  // Any failure below returns at once; the transaction's destructor rolls everything back.
#define VA_TRY(expr)                            \
  do {                                          \
    auto r_ = (expr);                           \
    if (!r_) return tl::unexpected(r_.error()); \
  } while (0)
  VA_TRY(write_path(db, "screenshots_dir", s.screenshots_dir));
  VA_TRY(write_path(db, "logs_dir", s.logs_dir));
  VA_TRY(write_row(db, "delete_screenshots", flag(s.delete_screenshots)));
  VA_TRY(write_row(db, "language", s.language));
  VA_TRY(write_row(db, "first_run_done", flag(s.first_run_done)));
  // The remaining nine keys are built as text pairs and written in one loop; each group value is
  // compact JSON that read_group_row later reads back through the strict parser.
  const std::pair<std::string_view, std::string> rest[] = {
      {"game_language", std::string(game_language_value(s.game_language))},
      {"streamer_mode", flag(s.streamer_mode)},
      {"minimap", compact_json(to_json(s.minimap))},
      {"hotkeys", compact_json(hotkeys_to_json(s.hotkeys))},
      {"privacy", compact_json(to_json(s.privacy))},
      {"alerts", compact_json(to_json(s.alerts))},
      {"price", compact_json(to_json(s.price))},
      {"needs", compact_json(to_json(s.needs))},
      {"phone", compact_json(to_json(s.phone))},
  };
  for (const auto& [key, value] : rest) VA_TRY(write_row(db, key, value));
  // Only this commit makes the new rows visible; every early return above leaves tx destroyed
  // uncommitted.
  VA_TRY(tx->commit());
#undef VA_TRY
  return {};
}

// Only a non-negative JSON integer or null is accepted. A missing row or null gives an empty
// optional quietly, and anything else gives an empty optional and a WARN. Example: "42" gives 42,
// while "-1" or "4.2" gives empty with a WARN.
DbResult<std::optional<uint64_t>> read_setting_number(Database& db, std::string_view key) {
  auto row = read_setting_value(db, key);
  if (!row) return tl::unexpected(row.error());
  if (!*row) return std::optional<uint64_t>();
  auto node = parse_strict_json(**row);
  if (node && node->kind == JsonNode::Kind::Null) return std::optional<uint64_t>();
  if (node && node->kind == JsonNode::Kind::Uint) return std::optional<uint64_t>(node->uint_value);
  log_warn(std::string(kGroupWarn) + std::string(key));
  return std::optional<uint64_t>();
}

// Plain decimal text such as "42" is valid JSON, so read_setting_number reads it back as a Uint.
DbResult<void> write_setting_number(Database& db, std::string_view key, uint64_t value) {
  return write_row(db, key, std::to_string(value));
}

// Any non-string element rejects the whole list: out is discarded once ok turns false, so the
// caller gets an empty list and a WARN, never a partial one.
DbResult<std::vector<std::string>> read_setting_json(Database& db, std::string_view key) {
  auto row = read_setting_value(db, key);
  if (!row) return tl::unexpected(row.error());
  if (!*row) return std::vector<std::string>();
  auto node = parse_strict_json(**row);
  bool ok = node && node->kind == JsonNode::Kind::Array;
  std::vector<std::string> out;
  if (ok) {
    for (const auto& item : node->items) {
      if (item.kind != JsonNode::Kind::String) {
        ok = false;
        break;
      }
      out.push_back(item.text);
    }
  }
  if (ok) return out;
  log_warn(std::string(kGroupWarn) + std::string(key));
  return std::vector<std::string>();
}

// Stored as a compact JSON array of strings, the only shape read_setting_json accepts.
DbResult<void> write_setting_json(Database& db, std::string_view key, const std::vector<std::string>& values) {
  for (auto k : kSettingsKeys)
    if (k == key) return tl::unexpected(conversion_failure("ayar anahtarı ayrı yazılamaz"));
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& v : values) list.push_back(v);
  return write_row(db, key, compact_json(list));
}

// Unlike write_setting_json, the text is neither checked nor encoded, so whoever reads that key
// must parse it.
DbResult<void> write_setting_text(Database& db, std::string_view key, std::string_view text) {
  for (auto k : kSettingsKeys)
    if (k == key) return tl::unexpected(conversion_failure("ayar anahtarı ayrı yazılamaz"));
  return write_row(db, key, std::string(text));
}

// The file is tried only when app_data_dir is set. An unknown folder or a failed open leaves conn
// empty, and the session falls through to the in-memory database. A load failure leaves
// out.settings default-constructed.
OpenedAppDatabase open_app_database(const AppHandle& app) {
  OpenedAppDatabase out;
  std::optional<Database> conn;
  if (const auto& dir = app.paths().app_data_dir) {
    auto file = create_settings_schema((*dir / "velgan-atlas.db").string());
    if (file) {
      conn = std::move(*file);
    } else {
      log_error("ayar veritabanı açılamadı, ayarlar bu oturumda bellekte tutulacak: " + db_failure_text(file.error()));
    }
  }
  if (!conn) {
    auto memory = create_settings_schema(":memory:");
    // VA_FATAL stops the program, so the move below runs only with an open database.
    if (!memory) VA_FATAL("bellek içi veritabanı: " + memory.error().message);
    conn = std::move(*memory);
    out.in_memory = true;
  }
  // Any failure here is a database error, because unreadable rows already fell back to defaults
  // inside load_settings.
  auto loaded = load_settings(*conn);
  if (loaded) {
    out.settings = std::move(*loaded);
  } else {
    log_warn("ayarlar okunamadı, varsayılanlar kullanılıyor: " + loaded.error().message);
  }
  out.db = std::make_shared<AppDb>();
  out.db->conn = std::move(*conn);
  return out;
}

}  // namespace va
