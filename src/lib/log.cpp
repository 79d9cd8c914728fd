#include "lib/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "lib/clock.hpp"
#include "lib/panic.hpp"

namespace va {

namespace {

// Set once by the opening sequence and never replaced, so readers need no lock. The objects are
// deliberately never freed: threads may log until the very end of the process.
std::atomic<const std::filesystem::path*> g_folder{nullptr};
std::atomic<LogFile*> g_file{nullptr};
// Set while this thread holds the global log lock, so a panic raised under it never tries the
// lock it already owns.
thread_local bool t_holds_lock = false;

struct HoldMark {
  HoldMark() { t_holds_lock = true; }
  ~HoldMark() { t_holds_lock = false; }
};

// Decodes one UTF-8 scalar value starting at s[i]; returns its length in bytes, or 0 when the
// bytes there do not form a valid sequence.
size_t decode_utf8(std::string_view s, size_t i, char32_t& out) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    out = c;
    return 1;
  }
  size_t len;
  char32_t cp;
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return len;
}

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

int open_append(const std::filesystem::path& p) {
  int fd;
  do {
    fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

std::string clean_log_text(std::string_view text, size_t max_chars, bool ellipsis) {
  std::string out;
  out.reserve(text.size() < max_chars * 2 ? text.size() : max_chars * 2);
  size_t chars = 0;
  size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    size_t len = decode_utf8(text, i, cp);
    if (len == 0) {
      cp = 0xFFFD;
      len = 1;
    }
    if (chars == max_chars) {
      // More characters follow the ones kept: the text was cut.
      if (ellipsis) out += "\xE2\x80\xA6";
      return out;
    }
    if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) {
      out.push_back(' ');
    } else if (cp == 0xFFFD && len == 1) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(text.substr(i, len));
    }
    ++chars;
    i += len;
  }
  return out;
}

std::string format_log_time(int64_t ms) {
  if (ms < 0) ms = 0;
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  int millis = static_cast<int>(ms % 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
  return buf;
}

std::string format_log_line(int64_t ms, LogLevel level, std::string_view text) {
  const char* word = level == LogLevel::Info ? "INFO" : level == LogLevel::Warn ? "WARN" : "ERROR";
  std::string line = format_log_time(ms);
  line += ' ';
  line += word;
  line += ' ';
  line += clean_log_text(text, 500, true);
  line += '\n';
  return line;
}

LogFile::LogFile(int fd, std::filesystem::path current, std::filesystem::path backup, uint64_t written)
    : fd_(fd), current_(std::move(current)), backup_(std::move(backup)), written_(written) {}

LogFile::LogFile(LogFile&& o) noexcept
    : fd_(o.fd_), current_(std::move(o.current_)), backup_(std::move(o.backup_)), cap_(o.cap_),
      written_(o.written_), open_fn_(o.open_fn_) {
  o.fd_ = -1;
}

LogFile& LogFile::operator=(LogFile&& o) noexcept {
  if (this != &o) {
    close_fd();
    fd_ = o.fd_;
    o.fd_ = -1;
    current_ = std::move(o.current_);
    backup_ = std::move(o.backup_);
    cap_ = o.cap_;
    written_ = o.written_;
    open_fn_ = o.open_fn_;
  }
  return *this;
}

LogFile::~LogFile() { close_fd(); }

void LogFile::sync() const {
  if (fd_ >= 0) (void)::fdatasync(fd_);
}

void LogFile::close_fd() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<LogFile> LogFile::open(const std::filesystem::path& folder, std::error_code& ec) {
  ec.clear();
  auto current = folder / kLogFileName;
  int fd = open_append(current);
  if (fd < 0) {
    ec = last_error();
    return std::nullopt;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ec = last_error();
    ::close(fd);
    return std::nullopt;
  }
  return LogFile(fd, current, folder / kLogBackupName, static_cast<uint64_t>(st.st_size));
}

std::error_code LogFile::reopen() {
  int fd = open_fn_ ? open_fn_(current_.c_str()) : open_append(current_);
  if (fd < 0) return last_error();
  fd_ = fd;
  return {};
}

std::error_code LogFile::rotate() {
  close_fd();
  if (::unlink(backup_.c_str()) != 0 && errno != ENOENT) return last_error();
  if (::rename(current_.c_str(), backup_.c_str()) != 0) return last_error();
  // The bytes counted so far now belong to the backup. Resetting here, before the reopen, keeps a
  // failed reopen from making the next line rotate again, which would delete this fresh backup.
  written_ = 0;
  return reopen();
}

std::error_code LogFile::write_log_line(int64_t now_ms, LogLevel level, std::string_view text) {
  std::string line = format_log_line(now_ms, level, text);
  uint64_t n = line.size();
  if (written_ != 0 && written_ + n > cap_) {
    if (auto ec = rotate()) return ec;
  } else if (fd_ < 0) {
    if (auto ec = reopen()) return ec;
  }
  size_t off = 0;
  while (off < line.size()) {
    ssize_t w = ::write(fd_, line.data() + off, line.size() - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (w == 0) return std::make_error_code(std::errc::io_error);
    off += static_cast<size_t>(w);
  }
  written_ += n;
  return {};
}

namespace detail {

std::mutex& log_mutex() {
  static std::mutex mu;
  return mu;
}

LogFile* log_file_unlocked() { return g_file.load(std::memory_order_acquire); }

bool this_thread_holds_log_lock() { return t_holds_lock; }

void set_this_thread_holds_log_lock(bool held) { t_holds_lock = held; }

void reset_log_for_tests() {
  std::lock_guard lk(log_mutex());
  // Leaked on purpose, as in a real run: another thread of the test may still hold the pointer.
  g_file.store(nullptr, std::memory_order_release);
  g_folder.store(nullptr, std::memory_order_release);
  uninstall_panic_hook_for_tests();
}

}  // namespace detail

LogLock::LogLock() : lock_(detail::log_mutex()), file_(detail::log_file_unlocked()) { t_holds_lock = true; }

LogLock::~LogLock() { t_holds_lock = false; }

void flush_log() {
  LogLock lock;
  if (lock.file()) lock.file()->sync();
}

void log_line(LogLevel level, std::string_view text) {
  if (!detail::log_file_unlocked()) return;
  std::lock_guard lk(detail::log_mutex());
  HoldMark mark;
  LogFile* f = detail::log_file_unlocked();
  if (!f) return;
  (void)f->write_log_line(system_now_ms(), level, text);
}

void open_log(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return;
  const std::filesystem::path* expected = nullptr;
  auto* kept = new std::filesystem::path(*folder);
  if (!g_folder.compare_exchange_strong(expected, kept)) {
    delete kept;  // the first setting wins
  }
  const std::filesystem::path& dir = *g_folder.load();

  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (!ec) {
    auto file = LogFile::open(dir, ec);
    if (file) {
      std::lock_guard lk(detail::log_mutex());
      if (!g_file.load()) g_file.store(new LogFile(std::move(*file)), std::memory_order_release);
    }
  }
  install_panic_hook(dir);
}

std::optional<std::filesystem::path> log_folder() {
  const auto* p = g_folder.load(std::memory_order_acquire);
  if (!p) return std::nullopt;
  return *p;
}

std::optional<std::filesystem::path> log_file_path() {
  LogFile* f = detail::log_file_unlocked();
  if (!f) return std::nullopt;
  // The path is fixed when the file is created and never changes afterwards.
  return f->current_path();
}

}  // namespace va
