#pragma once
// The game-log watcher: follows the newest log session of the game's logs folder while the game
// writes it. It runs on its own thread, watches the logs folder and the current session folder
// for changes, scans at least every 500 ms, re-selects the session folder when the logs folder
// changes and at least every 5 s, lets two tails read the session's application and
// notifications logs, merges their events by time stamp, closes a stale session at start-up and
// sends the events, in order, to the log forwarder.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/channel.hpp"
#include "lib/log.hpp"
#include "logs/events.hpp"
#include "logs/folder_watcher.hpp"
#include "logs/tail.hpp"

namespace va {

namespace log_watcher_text {
inline constexpr std::string_view kWatching = "log izleyicisi: oyun log oturumu izleniyor";
inline constexpr std::string_view kNotWatching =
    "log izleyicisi: klasör izlenemiyor ya da içinde oyun log oturumu yok";
}  // namespace log_watcher_text

// Messages of the watcher's signal channel.
enum class WatchSignal {
  FolderChanged = 0,   // an entry directly inside the logs folder changed, or the watcher failed
  ContentChanged = 1,  // something inside a session folder changed
  Shutdown = 2,        // end the thread
};

// Where the watcher's own log lines go; the program's log file unless a test listens.
using LogLineSink = std::function<void(LogLevel, std::string_view)>;
inline LogLineSink default_log_sink() {
  return [](LogLevel l, std::string_view t) { log_line(l, t); };
}

// Everything the watcher thread owns; built by whoever starts the watcher.
struct LogWatcherContext {
  // Created with the callback of make_log_dir_callback for this context's signal channel.
  std::unique_ptr<FolderWatcher> watcher;
  // Tells the live-state worker whether a game log session is being watched. A failed delivery
  // is the receiver's business; the watcher does not wait for it.
  std::function<void(bool)> send_logs_watching;
  Sender<LogEvent> events;
  Receiver<WatchSignal> signals;
  std::filesystem::path logs_folder;
  // Whether the watch on the logs folder is in place.
  bool armed = false;
  LogLineSink log = default_log_sink();
};

struct LogSessionState {
  std::filesystem::path logs_folder;
  std::optional<std::filesystem::path> session_dir;
  std::optional<std::filesystem::path> last_selected_dir;
  std::optional<TailState> application_tail;
  std::optional<TailState> notifications_tail;
  std::optional<std::string> application_last_stamp;
  std::optional<std::string> notifications_last_stamp;
  bool first_scan = true;
  LogLineSink log = default_log_sink();
};

// The thread body. Returns on Shutdown, when every signal sender is gone, or when an event cannot
// be delivered (the forwarder has ended); it then drops the folder watcher and both senders.
void run_log_watcher(LogWatcherContext ctx);

// The folder watcher's callback: turns a change report into a signal; only sends.
void on_log_dir_event(const Sender<WatchSignal>& signals, const std::filesystem::path& logs_folder,
                      const FolderWatchReport& report);
FolderWatchCallback make_log_dir_callback(Sender<WatchSignal> signals, std::filesystem::path logs_folder);

// One scan: session selection (with `reselect`), both tails, merge, closed-session rule.
std::vector<LogEvent> scan_log_session(LogSessionState& state, bool reselect);

// A listing entry as a session folder candidate: its last-write time (the target's for a link)
// and path, when it is a folder.
struct SessionCandidate {
  int64_t mtime_ns = 0;
  std::filesystem::path path;
};
std::optional<SessionCandidate> session_dir_candidate(const std::filesystem::directory_entry& entry);

// Session folders ("log_…") of the given logs folders, each session once even when reached
// through two folders or a link; per folder in path order. For the quest history import.
std::vector<std::filesystem::path> list_log_sessions(const std::vector<std::filesystem::path>& folders);

// The log files of a session whose lower-cased name ends with ".log" and contains `word`
// (lower case), sorted by lower-cased name.
std::vector<std::filesystem::path> list_session_logs(const std::filesystem::path& session_dir, std::string_view word);

// The listing filters of the two functions above.
bool next_listed_session(const std::filesystem::directory_entry& entry);
bool next_listed_log(const std::filesystem::directory_entry& entry, std::string_view word);

// The scan interval, the debounce after a change signal, and the re-selection interval.
inline constexpr int kLogWatchIdleMs = 500;
inline constexpr int kLogWatchDebounceMs = 150;
inline constexpr int kLogWatchReselectMs = 5000;
// A session that ends open and whose newest file is older than this counts as closed at start.
inline constexpr int64_t kStaleSessionSeconds = 300;

}  // namespace va
