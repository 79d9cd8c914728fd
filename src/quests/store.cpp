/*
 * The quest store: one SQLite database with the raw quest events and the objective counters of
 * each game mode, kept on disk under the app data folder or, when that fails, in memory. Events
 * are inserted with repeats ignored through the table's uniqueness key, read back per mode and
 * folded in time order into each task's latest status; a wipe is itself an event, and a mode reset
 * also drops the counters not updated after it. QuestConnection keeps prepared statements by their
 * SQL, and each function that steps one resets it before returning so the next user finds it idle.
 * load_quest_progress takes the store's mutex itself; the other functions work on a connection
 * whose lock the caller holds.
 */
#include "quests/store.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "lib/app.hpp"
#include "lib/db_error.hpp"
#include "lib/log.hpp"
#include "lib/panic.hpp"

namespace va::quests {

namespace {

// Two events equal in mode, task_id, kind and at_ms are one row whatever their source; INSERT OR
// IGNORE and the exists query both rest on this key. Counters have one row per mode, task and
// objective.
constexpr const char* kSchemaSql =
    "CREATE TABLE IF NOT EXISTS quest_events ("
    "id INTEGER PRIMARY KEY, "
    "mode TEXT NOT NULL, "
    "task_id TEXT NOT NULL, "
    "kind TEXT NOT NULL, "
    "at_ms INTEGER NOT NULL, "
    "source TEXT NOT NULL, "
    "UNIQUE (mode, task_id, kind, at_ms));"
    "CREATE TABLE IF NOT EXISTS objective_counters ("
    "mode TEXT NOT NULL, "
    "task_id TEXT NOT NULL, "
    "objective_id TEXT NOT NULL, "
    "count INTEGER NOT NULL, "
    "updated_at_ms INTEGER NOT NULL, "
    "PRIMARY KEY (mode, task_id, objective_id));";

// A repeated event changes no row, so changes() stays 0 and insert_quest_event reports false
// instead of failing.
constexpr const char* kInsertSql =
    "INSERT OR IGNORE INTO quest_events (mode, task_id, kind, at_ms, source) VALUES (?1, ?2, ?3, ?4, ?5)";
// Matches on exactly the four columns of the uniqueness key, so it tells whether inserting the
// event would be ignored.
constexpr const char* kExistsSql =
    "SELECT EXISTS (SELECT 1 FROM quest_events WHERE mode = ?1 AND task_id = ?2 AND kind = ?3 AND at_ms = ?4)";
// A NULL ?1 selects every mode; otherwise only the bound mode's rows, sorted by mode, task and
// objective.
constexpr const char* kCountersSql =
    "SELECT mode, task_id, objective_id, count FROM objective_counters\n"
    "WHERE ?1 IS NULL OR mode = ?1 ORDER BY mode, task_id, objective_id";

// Rolls back only while the connection is still inside a transaction: a failed COMMIT may already
// have ended it.
void rollback_if_open(Database& db) {
  if (sqlite3_get_autocommit(db.raw()) == 0) (void)db.exec("ROLLBACK");
}

}  // namespace

DbResult<void> QuestConnection::close() {
  // The cached statements belong to this connection, so they are dropped before the database
  // itself is closed.
  cache_.clear();
  return db_.close();
}

DbResult<Statement*> QuestConnection::cached(const char* sql) {
  auto it = cache_.find(sql);
  // The first use of a SQL text prepares and keeps it; a later use resets the kept statement
  // first, so a caller always starts it from the beginning even if the last one stopped mid-step.
  if (it == cache_.end()) {
    auto st = db_.prepare(sql);
    if (!st) return tl::unexpected(st.error());
    it = cache_.emplace(sql, std::move(*st)).first;
  } else {
    it->second.reset();
  }
  return &it->second;
}

std::string_view game_mode_text(GameMode m) { return mode_word(m); }

std::string_view quest_event_kind_text(QuestEventKind k) {
  switch (k) {
    case QuestEventKind::Started: return "started";
    case QuestEventKind::Failed: return "failed";
    case QuestEventKind::Finished: return "finished";
    case QuestEventKind::Reset: return "reset";
    case QuestEventKind::Wipe: return "wipe";
  }
  // Reached only by a value outside the named cases; such a value reads as its first case, like
  // the fallbacks below.
  return "started";
}

std::string_view quest_event_source_text(QuestEventSource s) {
  switch (s) {
    case QuestEventSource::Import: return "import";
    case QuestEventSource::Log: return "log";
    case QuestEventSource::Manual: return "manual";
  }
  return "log";
}

std::string_view quest_status_text(QuestStatus s) {
  switch (s) {
    case QuestStatus::Active: return "active";
    case QuestStatus::Done: return "done";
    case QuestStatus::Failed: return "failed";
  }
  return "active";
}

std::optional<GameMode> game_mode_from_text(std::string_view t) { return mode_from_word(t); }

// The inverse of quest_event_kind_text; any other text, a different letter case included, gives
// nullopt, which the readers below treat as a row to skip.
std::optional<QuestEventKind> deserialize_event_kind(std::string_view t) {
  if (t == "started") return QuestEventKind::Started;
  if (t == "failed") return QuestEventKind::Failed;
  if (t == "finished") return QuestEventKind::Finished;
  if (t == "reset") return QuestEventKind::Reset;
  if (t == "wipe") return QuestEventKind::Wipe;
  return std::nullopt;
}

std::optional<QuestEventSource> deserialize_event_source(std::string_view t) {
  if (t == "import") return QuestEventSource::Import;
  if (t == "log") return QuestEventSource::Log;
  if (t == "manual") return QuestEventSource::Manual;
  return std::nullopt;
}

// Both tables in one commit, so a new file costs one set of disk syncs at start-up.
DbResult<void> create_quest_tables(Database& db) {
  auto tx = Transaction::begin(db);
  if (!tx) return tl::unexpected(tx.error());
  if (auto r = db.exec(kSchemaSql); !r) return r;
  return tx->commit();
}

std::shared_ptr<QuestStore> open_quest_store(const std::optional<std::filesystem::path>& app_data_dir) {
  // With a folder, a failure to create it, open the file or create the tables is logged once and
  // the store falls back to memory; without a folder the memory store is used directly and nothing
  // is logged.
  if (app_data_dir) {
    std::string failure;
    std::error_code ec;
    std::filesystem::create_directories(*app_data_dir, ec);
    if (ec) {
      failure = db_error_message(DbFailure::create_folder(ec));
    } else {
      auto db = Database::open(*app_data_dir / "velgan-atlas.db");
      if (db) {
        auto schema = create_quest_tables(*db);
        if (schema) return std::make_shared<QuestStore>(std::move(*db));
        failure = db_error_message(schema.error());
      } else {
        failure = db_error_message(db.error());
      }
    }
    log_error(fmt::format("görev günlüğü açılamadı, ilerleme bu oturumda bellekte tutulacak: {}", failure));
  }
  auto mem = Database::open_memory();
  // The in-memory database is the last fallback, so its failure ends the program.
  if (!mem) VA_FATAL("bellek içi SQLite: " + db_error_message(mem.error()));
  auto schema = create_quest_tables(*mem);
  if (!schema) VA_FATAL("bellek içi tablolar: " + db_error_message(schema.error()));
  // in_memory marks that progress of this session will not outlive it.
  auto store = std::make_shared<QuestStore>(std::move(*mem));
  store->in_memory = true;
  return store;
}

DbResult<bool> insert_quest_event(QuestConnection& c, const QuestEvent& e) {
  auto st = c.cached(kInsertSql);
  if (!st) return tl::unexpected(st.error());
  Statement& s = **st;
  s.bind(1, game_mode_text(e.mode))
      .bind(2, std::string_view(e.task_id))
      .bind(3, quest_event_kind_text(e.kind))
      .bind(4, clamp_at_ms(e.at_ms))
      .bind(5, quest_event_source_text(e.source));
  auto r = s.run();
  // Reset comes before the error check so the cached statement is left idle even after a failed
  // run.
  s.reset();
  if (!r) return tl::unexpected(r.error());
  // True only when a row was added; an event already stored gives false.
  return c.db().changes() > 0;
}

DbResult<std::map<GameMode, uint64_t>> insert_quest_events(QuestConnection& c,
                                                           const std::vector<QuestEvent>& events) {
  Database& db = c.db();
  // Opens its own transaction, so it must not be called while one is already open on this
  // connection; SQLite refuses a nested BEGIN.
  if (auto b = db.exec("BEGIN IMMEDIATE"); !b) return tl::unexpected(b.error());
  std::map<GameMode, uint64_t> added;
  for (const auto& e : events) {
    auto r = insert_quest_event(c, e);
    if (!r) {
      rollback_if_open(db);
      return tl::unexpected(r.error());
    }
    // Counts added rows per mode; a mode with nothing new has no entry in the map, and any failure
    // rolls back every insert of the call.
    if (*r) ++added[e.mode];
  }
  if (auto cm = db.exec("COMMIT"); !cm) {
    rollback_if_open(db);
    return tl::unexpected(cm.error());
  }
  return added;
}

DbResult<bool> quest_event_exists(QuestConnection& c, const QuestEvent& e) {
  auto st = c.cached(kExistsSql);
  if (!st) return tl::unexpected(st.error());
  Statement& s = **st;
  s.bind(1, game_mode_text(e.mode))
      .bind(2, std::string_view(e.task_id))
      .bind(3, quest_event_kind_text(e.kind))
      .bind(4, clamp_at_ms(e.at_ms));
  auto r = s.step();
  // The column is read before the reset, which discards the current row; a failed step or no row
  // counts as not existing.
  bool exists = r && *r && s.column_int64(0) != 0;
  s.reset();
  if (!r) return tl::unexpected(r.error());
  return exists;
}

namespace {

// SQLite converts between storage classes on request; a value that is not of the column's own
// type (a blob, or text where a number belongs) counts as unreadable, like a failed conversion.
bool is_text(const Statement& s, int col) { return s.column_type(col) == SQLITE_TEXT; }
bool is_integer(const Statement& s, int col) { return s.column_type(col) == SQLITE_INTEGER; }

// Not an SQLite failure: it carries no result code and reads as the generic database text.
DbError unreadable_column(int col) {
  DbError e;
  e.message = fmt::format("column {} has an unexpected type", col);
  return e;
}

}  // namespace

// The caller's query must give mode, task_id, kind, at_ms and source in that column order; ?1 is
// bound only when a mode is given.
DbResult<std::vector<QuestEvent>> query_quest_events(QuestConnection& c, const char* sql,
                                                     std::optional<GameMode> mode) {
  auto st = c.cached(sql);
  if (!st) return tl::unexpected(st.error());
  Statement& s = **st;
  if (mode) s.bind(1, game_mode_text(*mode));
  std::vector<QuestEvent> out;
  for (;;) {
    auto r = s.step();
    if (!r) {
      s.reset();
      return tl::unexpected(r.error());
    }
    if (!*r) break;
    // A column of the wrong storage type fails the whole read, while a row with unknown text or a
    // negative time is skipped quietly; for example a row whose kind is "paused" is left out and
    // the rest are returned.
    for (int col : {0, 1, 2, 4}) {
      if (!is_text(s, col)) {
        s.reset();
        return tl::unexpected(unreadable_column(col));
      }
    }
    if (!is_integer(s, 3)) {
      s.reset();
      return tl::unexpected(unreadable_column(3));
    }
    auto m = game_mode_from_text(s.column_text(0));
    auto k = deserialize_event_kind(s.column_text(2));
    auto src = deserialize_event_source(s.column_text(4));
    int64_t at = s.column_int64(3);
    if (!m || !k || !src || at < 0) continue;
    out.push_back(QuestEvent{s.column_text(1), static_cast<uint64_t>(at), *m, *src, *k});
  }
  s.reset();
  return out;
}

DbResult<std::vector<ObjectiveCounter>> read_objective_counters(QuestConnection& c, std::optional<GameMode> mode) {
  auto st = c.cached(kCountersSql);
  if (!st) return tl::unexpected(st.error());
  Statement& s = **st;
  if (mode) {
    s.bind(1, game_mode_text(*mode));
  } else {
    // Binding NULL explicitly makes the query read every mode instead of keeping a value bound by
    // an earlier use.
    s.bind_null(1);
  }
  std::vector<ObjectiveCounter> out;
  for (;;) {
    auto r = s.step();
    if (!r) {
      s.reset();
      return tl::unexpected(r.error());
    }
    if (!*r) break;
    for (int col : {0, 1, 2}) {
      if (!is_text(s, col)) {
        s.reset();
        return tl::unexpected(unreadable_column(col));
      }
    }
    if (!is_integer(s, 3)) {
      s.reset();
      return tl::unexpected(unreadable_column(3));
    }
    auto m = game_mode_from_text(s.column_text(0));
    int64_t count = s.column_int64(3);
    // Counts that do not fit the uint32_t field are skipped, e.g. a stored -1 or 5000000000.
    if (!m || count < 0 || count > static_cast<int64_t>(UINT32_MAX)) continue;
    out.push_back(ObjectiveCounter{*m, s.column_text(1), s.column_text(2), static_cast<uint32_t>(count)});
  }
  s.reset();
  return out;
}

std::map<std::string, TaskProgress> fold_quest_events(std::vector<QuestEvent> events) {
  // Sorts by time, and at equal times by the source's enum value; stable_sort keeps the input
  // order for events equal in both, so kind never decides the order.
  std::stable_sort(events.begin(), events.end(), [](const QuestEvent& a, const QuestEvent& b) {
    if (a.at_ms != b.at_ms) return a.at_ms < b.at_ms;
    return static_cast<int>(a.source) < static_cast<int>(b.source);
  });
  std::map<std::string, TaskProgress> tasks;
  // The last event of a task decides its status: started at 10, wipe at 20 and finished at 30
  // leave only that task, done at 30, because the wipe cleared every task before it.
  for (const auto& e : events) {
    auto at = clamp_at_ms(e.at_ms);
    switch (e.kind) {
      case QuestEventKind::Started: tasks[e.task_id] = TaskProgress{QuestStatus::Active, at, e.source}; break;
      case QuestEventKind::Finished: tasks[e.task_id] = TaskProgress{QuestStatus::Done, at, e.source}; break;
      case QuestEventKind::Failed: tasks[e.task_id] = TaskProgress{QuestStatus::Failed, at, e.source}; break;
      case QuestEventKind::Reset: tasks.erase(e.task_id); break;
      case QuestEventKind::Wipe: tasks.clear(); break;
    }
  }
  return tasks;
}

DbResult<QuestProgress> read_quest_progress(QuestConnection& c, GameMode mode) {
  auto events = query_quest_events(c, kEventsOfModeSql, mode);
  if (!events) return tl::unexpected(events.error());
  QuestProgress p;
  p.mode = mode;
  // Counts only the events that survived the row checks of query_quest_events.
  p.event_count = events->size();
  for (const auto& e : *events) {
    int64_t at = clamp_at_ms(e.at_ms);
    // last_event_at_ms stays empty when the mode has no events and otherwise holds the largest
    // clamped time.
    if (!p.last_event_at_ms || at > *p.last_event_at_ms) p.last_event_at_ms = at;
  }
  // std::map orders its keys by byte value, which is the order the pages expect.
  for (auto& [id, tp] : fold_quest_events(std::move(*events))) p.tasks.push_back(QuestTask{id, tp});
  auto counters = read_objective_counters(c, mode);
  if (!counters) return tl::unexpected(counters.error());
  for (auto& oc : *counters) p.counters.push_back(QuestCounter{std::move(oc.task_id), std::move(oc.objective_id), oc.count});
  return p;
}

DbResult<void> reset_game_mode(QuestConnection& c, GameMode mode, uint64_t at_ms) {
  Database& db = c.db();
  if (auto b = db.exec("BEGIN IMMEDIATE"); !b) return tl::unexpected(b.error());
  auto fail = [&](const DbError& e) -> DbResult<void> {
    rollback_if_open(db);
    return tl::unexpected(e);
  };
  // The wipe is stored as a manual event of task "*"; a second reset with the same time is ignored
  // by the insert, but the counter delete below still runs.
  auto ins = insert_quest_event(c, QuestEvent{"*", at_ms, mode, QuestEventSource::Manual, QuestEventKind::Wipe});
  if (!ins) return fail(ins.error());
  // Counters updated at or before the wipe time go, later ones stay; the import drops counters
  // with the same condition for each of the file's new wipes.
  auto del = db.prepare("DELETE FROM objective_counters WHERE mode = ?1 AND updated_at_ms <= ?2");
  if (!del) return fail(del.error());
  del->bind(1, game_mode_text(mode)).bind(2, clamp_at_ms(at_ms));
  if (auto r = del->run(); !r) return fail(r.error());
  // A failed insert, delete or commit rolls the whole reset back.
  if (auto cm = db.exec("COMMIT"); !cm) return fail(cm.error());
  return {};
}

std::optional<QuestProgress> load_quest_progress(QuestStore& store, GameMode mode) {
  // Takes the lock itself, so it must not be called while the store's mutex is held; a database
  // error gives nullopt and is not logged here.
  std::lock_guard lk(store.mutex);
  auto p = read_quest_progress(store.connection, mode);
  if (!p) return std::nullopt;
  return std::move(*p);
}

nlohmann::ordered_json quest_progress_json(const QuestProgress& p) {
  nlohmann::ordered_json j;
  j["mode"] = game_mode_text(p.mode);
  auto tasks = nlohmann::ordered_json::array();
  for (const auto& t : p.tasks) {
    nlohmann::ordered_json o;
    o["task_id"] = t.task_id;
    o["status"] = quest_status_text(t.progress.status);
    o["at_ms"] = t.progress.at_ms;
    o["source"] = quest_event_source_text(t.progress.source);
    tasks.push_back(std::move(o));
  }
  j["tasks"] = std::move(tasks);
  auto counters = nlohmann::ordered_json::array();
  for (const auto& c : p.counters) {
    nlohmann::ordered_json o;
    o["task_id"] = c.task_id;
    o["objective_id"] = c.objective_id;
    o["count"] = c.count;
    counters.push_back(std::move(o));
  }
  j["counters"] = std::move(counters);
  j["event_count"] = p.event_count;
  // last_event_at_ms becomes JSON null when the mode has no events.
  j["last_event_at_ms"] = p.last_event_at_ms ? nlohmann::ordered_json(*p.last_event_at_ms) : nlohmann::ordered_json();
  return j;
}

bool emit_quests_changed(AppHandle& app, GameMode mode) {
  return app.emit("quests_changed", nlohmann::ordered_json{{"mode", game_mode_text(mode)}});
}

void emit_quests_changed_for_modes(AppHandle& app, const std::vector<GameMode>& modes) {
  for (GameMode m : modes) {
    // A failed emit is logged and the remaining modes are still sent.
    if (!emit_quests_changed(app, m)) log_warn("olay arayüze gönderilemedi: quests_changed");
  }
}

std::string log_quest_db_error(const DbError& e) {
  // Returns the error code the command reply carries, after logging the database text.
  log_warn(fmt::format("görev günlüğü işlemi başarısız: {}", db_error_message(e)));
  return "db_error";
}

}  // namespace va::quests
