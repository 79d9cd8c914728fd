#pragma once
// Loading a progress backup file is a dialogue of two steps: the preview reads and checks the file
// and tells how much of it is new without changing anything; after the player confirms, the apply
// reads the file again and merges it into the quest store in one transaction. The merge only adds:
// events are added (duplicates ignored), a stored counter is never lowered, and only the file's
// own wipes that are new to the store drop counters, as a wipe does.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/commands.hpp"
#include "quests/history.hpp"
#include "quests/progress_file.hpp"
#include "quests/store.hpp"

namespace va {
class AppHandle;
}

namespace va::quests {

struct ImportPreview {
  bool valid = true;                 // false only when the store could not be asked
  std::optional<std::string> error;  // "db_error" when not valid
  uint64_t events_total = 0;         // event objects of the file, repeated ones included
  uint64_t events_new = 0;           // different events of the file the store does not hold
  uint64_t counters = 0;             // counter objects of the file
  std::vector<GameMode> modes;       // modes of any event or counter of the file, regular first
};

nlohmann::ordered_json import_preview_json(const ImportPreview& p);

// The caller holds the store's lock. A database error gives the "db_error" preview after the WARN
// line of log_backup_db_error.
ImportPreview preview_progress_import(QuestConnection& c, const ProgressFile& file);

struct ProgressApply {
  ImportSummary summary;
  std::vector<GameMode> changed;  // regular first
};

// One transaction; on a database error nothing of the file is stored. The caller holds the store's
// lock and logs the error.
DbResult<ProgressApply> apply_progress_import(QuestConnection& c, const ProgressFile& file, int64_t now_ms);

// The bodies of progress_import_preview and progress_import_apply.
CommandReply progress_import_preview(AppHandle& app, const nlohmann::json& args);
CommandReply progress_import_apply(AppHandle& app, const nlohmann::json& args);

}  // namespace va::quests
