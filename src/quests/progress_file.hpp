#pragma once
// The progress backup file: every quest event and objective counter of both game modes in one JSON
// document ("velgan-atlas-progress", version 1) that the player saves and later merges back, on
// the same or another computer. The file holds the raw events, not the folded statuses, so an
// import loses neither side's history.
#include <cstdint>
#include <filesystem>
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

inline constexpr std::string_view kProgressFormat = "velgan-atlas-progress";
inline constexpr uint64_t kProgressVersion = 1;
// The largest file the reader accepts.
inline constexpr uint64_t kProgressFileMaxBytes = 33554432;

struct FileCounter {
  GameMode mode = GameMode::Regular;
  std::string task_id;
  std::string objective_id;
  uint32_t count = 0;
  bool operator==(const FileCounter&) const = default;
};

// The file's entries in file order, repeated ones kept.
struct ProgressFile {
  std::vector<QuestEvent> events;
  std::vector<FileCounter> counters;
};

// The error codes of the progress commands, in the order the front end lists them: "read_failed",
// "too_large", "invalid_json", "wrong_format", "unsupported_version", "invalid_entry",
// "write_failed", "db_error".
using ProgressError = std::string;

struct ProgressExport {
  std::string bytes;
  uint64_t events = 0;
  uint64_t counters = 0;
};

// "2026-03-01T09:05:07Z" for the whole seconds of `now_ms` (a time before 1970 counts as 0).
std::string format_exported_at(int64_t now_ms);

// Both tables as the file's bytes; the caller holds the store's lock. "db_error" after the WARN
// line of log_backup_db_error, "write_failed" when the document cannot be serialised.
tl::expected<ProgressExport, ProgressError> build_progress_export(QuestConnection& c, std::string_view app_version,
                                                                  int64_t now_ms);

// Reads and checks a whole file, all or nothing; touches no database. The codes keep their order
// whatever the member order: not JSON (or not an object), then the format, the version and the
// entries. A member given twice counts with its last value.
tl::expected<ProgressFile, ProgressError> read_progress_file(const std::filesystem::path& path);

// Logs WARN "{message}: {code}" and gives the code for the reply.
std::string log_progress_error(std::string_view message, std::string_view code);
// Logs WARN "yedek: görev günlüğü işlemi başarısız: {}" with the database text.
void log_backup_db_error(const DbError& e);

// The body of progress_export.
CommandReply progress_export(AppHandle& app, const nlohmann::json& args);

}  // namespace va::quests
