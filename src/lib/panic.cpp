/*
 * Records a panic once per thread at a time: a redacted ERROR line, written only when the log lock
 * can be taken at once, then the crash.flag file beside the log. install_panic_hook must run
 * first; handle_panic adds a standard-error note and fatal_at then ends the process.
 */
#include "lib/panic.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "lib/clock.hpp"
#include "lib/log.hpp"
#include "lib/redact.hpp"

namespace va {

namespace {

// Null until install_panic_hook stores the folder; while it is null, record_panic does nothing.
std::atomic<const std::filesystem::path*> g_flag_folder{nullptr};
std::atomic<bool> g_terminate_installed{false};
std::terminate_handler g_previous_terminate = nullptr;
// A panic raised while this thread is already recording one must not recurse.
thread_local bool t_in_panic = false;

std::string_view last_component(std::string_view file) {
  auto pos = file.find_last_of("/\\");
  return pos == std::string_view::npos ? file : file.substr(pos + 1);
}

void write_crash_flag(const std::filesystem::path& folder) {
  auto path = folder / kCrashFlagName;
  // The flag holds the single byte '1'; O_NOFOLLOW refuses a symbolic link at that name, and any
  // failure is ignored.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  ssize_t w;
  do {
    w = ::write(fd, "1", 1);
  } while (w < 0 && errno == EINTR);
  ::close(fd);
}

std::string current_exception_text() {
  auto ep = std::current_exception();
  if (!ep) return {};
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return {};
}

[[noreturn]] void terminate_handler() {
  handle_panic("std::terminate", 0, current_exception_text());
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

}  // namespace

std::string panic_log_text(std::string_view file, int line, std::string_view message) {
  std::string text = "panik: ";
  text += last_component(file);
  if (line > 0) text += ":" + std::to_string(line);
  // The message is cut to 400 characters before redaction and to 200 after it, so tags cannot
  // lengthen the line without bound; for example "/a/b.cpp", 7, "boom" gives "panik: b.cpp:7
  // boom".
  std::string cleaned = clean_log_text(message, 400, false);
  std::string redacted = redact_text(cleaned);
  text += ' ';
  text += clean_log_text(redacted, 200, false);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                           text.back() == '\r' || text.back() == '\f' || text.back() == '\v')) {
    text.pop_back();
  }
  return text;
}

void record_panic(std::string_view file, int line, std::string_view message) {
  const std::filesystem::path* folder = g_flag_folder.load(std::memory_order_acquire);
  // A panic raised while this thread is already recording one skips the log line and only rewrites
  // the flag.
  if (!folder || t_in_panic) {
    if (folder) write_crash_flag(*folder);
    return;
  }
  t_in_panic = true;
  try {
    std::string text = panic_log_text(file, line, message);
    // Only trying the lock keeps a panic from waiting on a writer; a thread that already holds the
    // lock skips, since locking a mutex it owns again is not allowed.
    if (detail::log_file_unlocked() && !detail::this_thread_holds_log_lock()) {
      std::unique_lock lk(detail::log_mutex(), std::try_to_lock);
      if (lk.owns_lock()) {
        detail::set_this_thread_holds_log_lock(true);
        if (LogFile* f = detail::log_file_unlocked()) (void)f->write_log_line(system_now_ms(), LogLevel::Error, text);
        detail::set_this_thread_holds_log_lock(false);
      }
    }
  } catch (...) {
    // Running out of memory while describing the panic still leaves the crash marker below.
    detail::set_this_thread_holds_log_lock(false);
  }
  write_crash_flag(*folder);
  t_in_panic = false;
}

void install_panic_hook(const std::filesystem::path& log_folder) {
  const std::filesystem::path* expected = nullptr;
  auto* kept = new std::filesystem::path(log_folder);
  // Only the first folder is kept and a later call frees its copy; the terminate handler is
  // installed once, keeping the previous one to chain to.
  if (!g_flag_folder.compare_exchange_strong(expected, kept)) delete kept;
  if (!g_terminate_installed.exchange(true)) g_previous_terminate = std::set_terminate(terminate_handler);
}

void uninstall_panic_hook_for_tests() { g_flag_folder.store(nullptr, std::memory_order_release); }

void handle_panic(std::string_view file, int line, std::string_view message) {
  record_panic(file, line, message);
  char name[32] = "?";
  pthread_getname_np(pthread_self(), name, sizeof name);
  std::fprintf(stderr, "thread '%s' panicked at %.*s:%d:\n%.*s\n", name, static_cast<int>(file.size()),
               file.data(), line, static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
}

[[noreturn]] void fatal_at(std::string_view file, int line, std::string_view message) {
  handle_panic(file, line, message);
  // Other threads keep running until the very end; skipping the static destructors keeps them
  // from touching objects that are already gone.
  std::_Exit(101);
}

}  // namespace va
