#pragma once
// The quest history import: reads every past log session the game left in its log folders, finds
// the quest notices of the notifications logs, gives each the game mode of the "Session mode" line
// of the same session's application logs in force at its time, and stores them as imported quest
// events. The store's uniqueness key makes a rerun add nothing.
//
// The line reader here is shared with the prestige sync: both read old, finished logs front to
// back in bounded pieces, never a whole file at once.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/commands.hpp"
#include "quests/store.hpp"

namespace va {
class AppHandle;
}

namespace va::quests {

// What an import did; the reply of quest_import_history and of progress_import_apply.
struct ImportSummary {
  uint64_t sessions_scanned = 0;
  uint64_t events_found = 0;
  uint64_t events_added = 0;
  uint64_t regular = 0;
  uint64_t pve = 0;
  uint64_t unknown_mode_sessions = 0;
  bool operator==(const ImportSummary&) const = default;
};

nlohmann::ordered_json import_summary_json(const ImportSummary& s);
// The command reply: the summary, or the error code.
CommandReply serialize_import_summary(const tl::expected<ImportSummary, std::string>& result);

// ---- line reader ------------------------------------------------------------------------------

inline constexpr size_t kLogReadBufferBytes = 8192;
// A longer line is cut into pieces of this many bytes (line feed included), each a line of its own.
inline constexpr size_t kLogLinePieceBytes = 1048576;

// Calls `on_line` with each line of the file in order: trailing line feeds and carriage returns
// removed, invalid UTF-8 replaced by U+FFFD. A read error or the end of the file ends it, keeping
// what came before. False (and no call) when the file cannot be opened or is not a regular file:
// a named pipe or a device would block or never end.
bool for_each_log_line(const std::filesystem::path& file, const std::function<void(std::string_view)>& on_line);

// ---- scan -------------------------------------------------------------------------------------

struct HistoryScan {
  std::vector<QuestEvent> events;  // source import, ascending at_ms
  uint64_t sessions_scanned = 0;
  uint64_t unknown_mode_sessions = 0;
};

// The folders whose session sub-folders are read: the setting logs_dir when set (used as it is),
// else the detected game log folders.
std::vector<std::filesystem::path> history_logs_folders(AppHandle& app);

// Never fails: whatever cannot be read is skipped.
HistoryScan scan_history_logs(const std::vector<std::filesystem::path>& folders);

struct HistoryInsert {
  ImportSummary summary;
  std::vector<GameMode> changed;  // modes that got at least one new row, regular first
};

// All events in one transaction; the caller holds the store's lock.
DbResult<HistoryInsert> insert_history_events(QuestConnection& c, const HistoryScan& scan);

// The body of quest_import_history.
CommandReply quest_import_history(AppHandle& app);

}  // namespace va::quests
