#pragma once
// Events read from the game's own log files. The log watcher sends them, in the order the logs
// produced them, to the log forwarder, which hands quest notices to the quest writer and every
// other event to the live-state worker.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace va {

// What a quest notice says happened. The values are the first three kinds of a quest event, in
// the same order, so the quest side can convert with a plain cast.
enum class QuestNoticeKind : uint8_t { Started = 0, Failed = 1, Finished = 2 };

// The game loads the scene of a map; the name as the log writes it, without a trailing "_preset".
struct SceneMap {
  std::string name;
  bool operator==(const SceneMap&) const = default;
};

// A network game was created for the raw location id.
struct GameCreated {
  std::string location;
  std::string short_id;
  bool operator==(const GameCreated&) const = default;
};

// The raid started; the time comes from the line's time stamp, none when it had no usable stamp.
struct GameStarted {
  std::optional<int64_t> at_ms;
  bool operator==(const GameStarted&) const = default;
};

// The match ended.
struct MatchEnded {
  bool operator==(const MatchEnded&) const = default;
};

// The session's game mode: true for pve, false for regular.
struct SessionMode {
  bool pve = false;
  bool operator==(const SessionMode&) const = default;
};

// The game began a new log session, or the last session counts as closed.
struct SessionChanged {
  bool operator==(const SessionChanged&) const = default;
};

// The logs folder itself changed (sent when the watchers are restarted for another folder).
struct LogReset {
  bool operator==(const LogReset&) const = default;
};

// A quest was started, failed or finished at `at_ms` (milliseconds since 1970-01-01 UTC).
// `task_id` is 24 lower-case hexadecimal characters.
struct QuestNotice {
  std::string task_id;
  int64_t at_ms = 0;
  QuestNoticeKind kind = QuestNoticeKind::Started;
  bool operator==(const QuestNotice&) const = default;
};

// The order of the alternatives is the event's tag (0 to 7); tags 8 and 9 belong to the log
// forwarder's own messages and never appear here.
using LogEvent =
    std::variant<SceneMap, GameCreated, GameStarted, MatchEnded, SessionMode, SessionChanged, LogReset, QuestNotice>;

inline constexpr std::size_t log_event_tag(const LogEvent& e) { return e.index(); }

// An event together with the time-stamp text of the log line it came from; the tail filters and
// the watcher orders events by it.
struct StampedEvent {
  LogEvent event;
  std::string stamp;
  bool operator==(const StampedEvent&) const = default;
};

}  // namespace va
