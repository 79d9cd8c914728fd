#pragma once
// The program's own log file: one line per record, written by every subsystem through log_line.
//
// A line reads "2026-12-16 09:41:07.005Z INFO text": the UTC date and time with milliseconds, the
// level word and the cleaned text (control characters become blanks, at most 500 characters and
// then "…"). The file is capped at 1,048,576 bytes and keeps exactly one backup generation.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace va {

enum class LogLevel : int { Info = 0, Warn = 1, Error = 2 };

// Writes one line; does nothing before the log file is open. Never fails towards the caller.
void log_line(LogLevel level, std::string_view text);

inline void log_info(std::string_view text) { log_line(LogLevel::Info, text); }
inline void log_warn(std::string_view text) { log_line(LogLevel::Warn, text); }
inline void log_error(std::string_view text) { log_line(LogLevel::Error, text); }

// Opening sequence, run once at start-up before the first line: keeps the folder, opens
// velgan-atlas.log for appending and installs the panic handler. A folder of none leaves the
// program without a log file and without a panic handler.
void open_log(const std::optional<std::filesystem::path>& folder);

// Waits for a line being written to be complete and puts the log file's contents on disk, so a
// new process image that replaces this one finds every line before its own.
void flush_log();

// The folder kept by open_log, if any.
std::optional<std::filesystem::path> log_folder();
// The current log file's path, or none when no log file exists for this run.
std::optional<std::filesystem::path> log_file_path();

inline constexpr uint64_t kLogCap = 1048576;
inline constexpr const char* kLogFileName = "velgan-atlas.log";
inline constexpr const char* kLogBackupName = "velgan-atlas.1.log";
inline constexpr const char* kCrashFlagName = "crash.flag";

// The cleaned text of a record: U+0000..U+001F and U+007F..U+009F become blanks, only the first
// `max_chars` characters remain and, when `ellipsis` is set and the text was longer, "…" follows.
// Invalid UTF-8 sequences become U+FFFD so the file always stays valid UTF-8.
std::string clean_log_text(std::string_view text, size_t max_chars, bool ellipsis);

// "YYYY-MM-DD HH:MM:SS.mmmZ" for milliseconds since 1970 (a negative time counts as 0).
std::string format_log_time(int64_t ms_since_epoch);

// One complete line including its line feed.
std::string format_log_line(int64_t ms_since_epoch, LogLevel level, std::string_view text);

// The writer's state: the open file, its paths and the count of bytes written. Every method
// expects the global log lock to be held by the caller (or the object to be private to a test).
class LogFile {
 public:
  // Opens `folder`/velgan-atlas.log for appending; `written` starts at the file's length.
  static std::optional<LogFile> open(const std::filesystem::path& folder, std::error_code& ec);

  LogFile(LogFile&& o) noexcept;
  LogFile& operator=(LogFile&& o) noexcept;
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile();

  // Formats the line, rotates the file when due and appends the line.
  std::error_code write_log_line(int64_t now_ms, LogLevel level, std::string_view text);

  const std::filesystem::path& current_path() const { return current_; }
  const std::filesystem::path& backup_path() const { return backup_; }
  uint64_t written() const { return written_; }
  bool is_open() const { return fd_ >= 0; }
  // Puts the written lines on disk.
  void sync() const;
  // Lets tests place the writer near the cap without writing a megabyte first.
  void set_written_for_test(uint64_t w) { written_ = w; }
  // Replaces how the current path is opened, so tests can make a reopen fail.
  using OpenFn = int (*)(const char* path);
  void set_open_fn_for_test(OpenFn fn) { open_fn_ = fn; }

 private:
  LogFile(int fd, std::filesystem::path current, std::filesystem::path backup, uint64_t written);
  std::error_code rotate();
  std::error_code reopen();
  void close_fd();

  int fd_ = -1;
  std::filesystem::path current_;
  std::filesystem::path backup_;
  uint64_t cap_ = kLogCap;
  uint64_t written_ = 0;
  OpenFn open_fn_ = nullptr;
};

// Holds the global log lock; while it is held no line is written and no rotation happens. The
// diagnostic report reads both log files under it. `file` is null when no log file exists.
class LogLock {
 public:
  LogLock();
  ~LogLock();
  LogLock(const LogLock&) = delete;
  LogLock& operator=(const LogLock&) = delete;
  LogFile* file() const { return file_; }

 private:
  std::unique_lock<std::mutex> lock_;
  LogFile* file_ = nullptr;
};

namespace detail {
// The global lock and writer, shared with the panic handler, which only ever tries the lock.
std::mutex& log_mutex();
LogFile* log_file_unlocked();
// True while the calling thread holds the global log lock.
bool this_thread_holds_log_lock();
void set_this_thread_holds_log_lock(bool held);
// Forgets the folder and the log file so one test process can run the opening sequence again.
void reset_log_for_tests();
}  // namespace detail

}  // namespace va
