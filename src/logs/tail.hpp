#pragma once
// Follows one of a session's growing log files (the application or the notifications log): each
// scan reads only the bytes added since the previous scan, recognises a file that was replaced,
// rewritten or cut short and then starts again at its beginning, splits the bytes into lines,
// stamps and parses them, and drops events older than what this log already delivered.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logs/events.hpp"
#include "logs/parse.hpp"

namespace va {

enum class LogKind { Application, Notifications };

// The word that a file name of this kind contains: "application" or "notifications".
std::string_view log_kind_word(LogKind kind);

// What tells one file from another under the same name. Linux gives a birth time on most file
// systems; together with the device and inode number a file replaced under its old name always
// shows a different identity.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t birth_sec = 0;
  uint32_t birth_nsec = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct TailState {
  std::filesystem::path path;
  uint64_t offset = 0;                    // bytes consumed so far; the next read starts here
  std::string head;                       // the file's first bytes (at most 256) as read so far
  std::string partial;                    // bytes after the last line feed (an unfinished line)
  std::optional<FileIdentity> created;    // the file's identity as last seen
  std::string line_stamp;                 // stamp of the latest line that had one
  NotificationPayload payload;            // notifications kind only
};

inline constexpr size_t kTailHeadBytes = 256;

// One scan of one kind in a session folder. `state` and `last_stamp` are the kind's own and are
// changed in place; the result holds the new events in the order of their lines.
std::vector<StampedEvent> tail_log_file(const std::filesystem::path& session_dir, LogKind kind,
                                        std::optional<TailState>& state, std::optional<std::string>& last_stamp);

// Whether a file name qualifies as a log of the given word: valid Unicode, and lower-cased it
// ends with ".log" and contains the word.
bool log_file_name_matches(const std::string& file_name, std::string_view word);

// Adds the events that pass the stamp filter: an event is kept when no stamp was accepted yet or
// its stamp does not sort below the last accepted one (byte-wise), which it then becomes.
void append_events_in_order(std::vector<StampedEvent>& out, std::optional<std::string>& last_stamp,
                            std::string_view stamp, const std::vector<LogEvent>& events);
void append_event_in_order(std::vector<StampedEvent>& out, std::optional<std::string>& last_stamp,
                           std::string_view stamp, LogEvent event);

// File metadata helpers shared with the watcher (links are followed).
struct FileMeta {
  bool is_dir = false;
  bool is_file = false;
  int64_t mtime_ns = 0;  // last-write time
};
std::optional<FileMeta> file_meta(const std::filesystem::path& p);

}  // namespace va
