#pragma once
// The quest store: the player's quest progress per game mode as an append-only log of quest events
// plus a table of objective counters, both in the application database on a connection of their
// own. Readers get a folded view (one current status per quest); nothing here edits an event.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/catalogue.hpp"
#include "lib/db.hpp"

namespace va {
class AppHandle;
}

namespace va::quests {

// The game mode shared with the game data; regular sorts before pve wherever modes are ordered.
using GameMode = va::GameMode;

enum class QuestEventKind : uint8_t { Started = 0, Failed = 1, Finished = 2, Reset = 3, Wipe = 4 };

// The order is also the sort rank at equal times: imported events first, the player's own marks last.
enum class QuestEventSource : uint8_t { Import = 0, Log = 1, Manual = 2 };

enum class QuestStatus : uint8_t { Active = 0, Done = 1, Failed = 2 };

struct QuestEvent {
  std::string task_id;  // "*" for a wipe
  uint64_t at_ms = 0;
  GameMode mode = GameMode::Regular;
  QuestEventSource source = QuestEventSource::Log;
  QuestEventKind kind = QuestEventKind::Started;
  bool operator==(const QuestEvent&) const = default;
};

struct TaskProgress {
  QuestStatus status = QuestStatus::Active;
  int64_t at_ms = 0;
  QuestEventSource source = QuestEventSource::Log;
};

struct ObjectiveCounter {
  GameMode mode = GameMode::Regular;
  std::string task_id;
  std::string objective_id;
  uint32_t count = 0;
};

struct QuestTask {
  std::string task_id;
  TaskProgress progress;
};

struct QuestCounter {
  std::string task_id;
  std::string objective_id;
  uint32_t count = 0;
};

struct QuestProgress {
  GameMode mode = GameMode::Regular;
  std::vector<QuestTask> tasks;       // ascending byte order of task_id
  std::vector<QuestCounter> counters;  // by task_id, then objective_id
  uint64_t event_count = 0;
  std::optional<int64_t> last_event_at_ms;
};

// The quest tables' connection with the statements it runs most, prepared once and kept.
class QuestConnection {
 public:
  explicit QuestConnection(Database db) : db_(std::move(db)) {}
  Database& db() { return db_; }
  // A prepared statement for `sql`, reset and with cleared bindings; kept for the next call.
  DbResult<Statement*> cached(const char* sql);
  // Ends the kept statements and closes the connection.
  DbResult<void> close();

 private:
  Database db_;
  std::map<const char*, Statement> cache_;
};

// The shared quest store. Every taker of `mutex` holds it only for its own short database work and
// emits events after releasing it.
struct QuestStore {
  explicit QuestStore(Database db) : connection(std::move(db)) {}
  std::mutex mutex;
  QuestConnection connection;
  // Set while the remote configuration switches the quest parser off; read by the quest-event
  // router and the history import without a lock.
  std::shared_ptr<std::atomic<bool>> quest_parser_off = std::make_shared<std::atomic<bool>>(false);
  // True when the file could not be opened and progress lives in memory for this run.
  bool in_memory = false;
};

// Texts as stored and as the pages see them.
std::string_view game_mode_text(GameMode m);
std::string_view quest_event_kind_text(QuestEventKind k);
std::string_view quest_event_source_text(QuestEventSource s);
std::string_view quest_status_text(QuestStatus s);
std::optional<GameMode> game_mode_from_text(std::string_view t);
std::optional<QuestEventKind> deserialize_event_kind(std::string_view t);
std::optional<QuestEventSource> deserialize_event_source(std::string_view t);

// Creates both quest tables when missing.
DbResult<void> create_quest_tables(Database& db);

// Opens the quest store on the application database in `app_data_dir` (created when missing), or
// on an in-memory database with one ERROR line when the file cannot be used. Stops the program
// when even the in-memory database fails.
std::shared_ptr<QuestStore> open_quest_store(const std::optional<std::filesystem::path>& app_data_dir);

// The operations below expect the caller to hold the store's lock.
DbResult<bool> insert_quest_event(QuestConnection& c, const QuestEvent& e);
DbResult<std::map<GameMode, uint64_t>> insert_quest_events(QuestConnection& c, const std::vector<QuestEvent>& events);
DbResult<bool> quest_event_exists(QuestConnection& c, const QuestEvent& e);

inline constexpr const char* kEventsOfModeSql =
    "SELECT mode, task_id, kind, at_ms, source FROM quest_events WHERE mode = ?1 ORDER BY id";
inline constexpr const char* kAllEventsSql = "SELECT mode, task_id, kind, at_ms, source FROM quest_events ORDER BY id";
// With kEventsOfModeSql the mode is bound; kAllEventsSql takes no parameter.
DbResult<std::vector<QuestEvent>> query_quest_events(QuestConnection& c, const char* sql,
                                                     std::optional<GameMode> mode);
DbResult<std::vector<ObjectiveCounter>> read_objective_counters(QuestConnection& c, std::optional<GameMode> mode);
DbResult<QuestProgress> read_quest_progress(QuestConnection& c, GameMode mode);
DbResult<void> reset_game_mode(QuestConnection& c, GameMode mode, uint64_t at_ms);

// Takes the lock itself; a database error gives none, without a log line.
std::optional<QuestProgress> load_quest_progress(QuestStore& store, GameMode mode);

// The fold of one mode's events in id order (exposed for the progress file and tests).
std::map<std::string, TaskProgress> fold_quest_events(std::vector<QuestEvent> events);

nlohmann::ordered_json quest_progress_json(const QuestProgress& p);

// Emits quests_changed {"mode"} to every page; false when the event could not be handed over.
bool emit_quests_changed(AppHandle& app, GameMode mode);
// Emits for each mode in order; a failure is logged and the loop goes on.
void emit_quests_changed_for_modes(AppHandle& app, const std::vector<GameMode>& modes);

// Logs the WARN line of a failed quest-database operation and gives the code "db_error".
std::string log_quest_db_error(const DbError& e);

// The stored form of an event time: unsigned milliseconds clamped to the signed 64-bit range.
inline int64_t clamp_at_ms(uint64_t at_ms) {
  return at_ms > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(at_ms);
}

}  // namespace va::quests
