/*
 * Starts, keeps or replaces the game-log watcher thread and the screenshot watcher thread of a
 * WatcherSet according to the settings. Each restart picks the wanted folder: the setting first,
 * then the folder found or the default one. It compares that folder with the running handle's
 * folder and does nothing when they match. Otherwise the old thread is signalled and joined before
 * a new one starts. Each thread's context travels in a shared_ptr box that the thread moves out of
 * once. When no watcher is left running, the worker is told that watching is off.
 */
#include "state/watchers.hpp"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "lib/dispatch.hpp"
#include "lib/log.hpp"
#include "lib/thread.hpp"
#include "logs/paths.hpp"

namespace va {

namespace fs = std::filesystem;

namespace {

// A joinable named thread; the watchers are waited for when they are replaced.
std::thread start_joinable(const char* full_name, const char* os_name, std::function<void()> body) {
  // The names are stored as raw pointers, so they must outlive the thread. Both callers here pass
  // string literals.
  return std::thread([full_name, os_name, body = std::move(body)] {
    pthread_setname_np(pthread_self(), os_name);
    run_guarded(full_name, body);
  });
}

// The error category of a thread that could not be started, named as the log line expects.
std::string thread_error_kind(const std::system_error& e) {
  int code = e.code().value();
  // Thread-creation errors EAGAIN and ENOMEM are reported as "OutOfMemory"; every other code is
  // reported as "Other".
  if (code == EAGAIN || code == ENOMEM) return "OutOfMemory";
  return "Other";
}

bool folder_present(const fs::path& folder) {
  std::error_code ec;
  // A missing path and a failed status lookup both give false. Because ec is checked, a failed
  // lookup never counts as a folder that is present.
  return fs::is_directory(fs::status(folder, ec)) && !ec;
}

void restart_log_watcher(WatcherSet& set, const Settings& settings) {
  // An explicit setting wins. Otherwise the first folder found is used. If none is found, wanted
  // stays empty.
  std::optional<fs::path> wanted = settings.logs_dir;
  if (!wanted && set.services.find_game_log_dirs) {
    auto found = set.services.find_game_log_dirs();
    if (!found.empty()) wanted = found.front();
  }
  // The same folder is already watched, so the running thread is kept and no state message is
  // sent.
  if (set.log && wanted && paths_equal(*wanted, set.log->folder)) return;
  // Nothing is running and nothing is wanted, so there is nothing to stop or report.
  if (!set.log && !wanted) return;
  if (set.log) {
    // set.log is emptied before the join, so if the start below fails, no handle to the stopped
    // thread is left behind.
    auto old = std::move(*set.log);
    set.log.reset();
    stop_log_watcher(std::move(old));
    // The forwarder forgets the session's game mode; it reaches the worker after every event the
    // stopped watcher sent.
    if (set.log_events) (void)set.log_events->send(LogReset{});
  }
  // All three are needed. If any is missing, no watcher starts, and the last line reports that
  // logs are off.
  if (wanted && set.log_events && set.services.folder_watchers) {
    auto [signal_tx, signal_rx] = make_channel<WatchSignal>();
    // The folder callback and the handle hold the same signal_tx, so folder signals and the
    // Shutdown signal reach the thread through one channel.
    auto watcher = set.services.folder_watchers(make_log_dir_callback(signal_tx, *wanted));
    if (!watcher) {
      log_error(std::string(kLogWatcherStartFailed) + watcher.error().code +
                (watcher.error().detail.empty() ? "" : ": " + watcher.error().detail));
    } else {
      LogWatcherContext ctx;
      // A watch that fails to arm still starts the thread, with armed set to false.
      ctx.armed = static_cast<bool>((*watcher)->watch(*wanted));
      ctx.watcher = std::move(*watcher);
      Sender<StateMsg> state = set.state;
      ctx.send_logs_watching = [state](bool on) { (void)state.send(state_msg::LogsWatching{on}); };
      ctx.events = *set.log_events;
      ctx.signals = std::move(signal_rx);
      ctx.logs_folder = *wanted;
      // Boxed because std::function must be copyable. The thread moves the context out exactly
      // once.
      auto box = std::make_shared<LogWatcherContext>(std::move(ctx));
      try {
        std::thread t = start_joinable("velgan-atlas-log-watcher", "va-logwatch", [box] { run_log_watcher(std::move(*box)); });
        set.log.emplace(*wanted, signal_tx, std::move(t));
      } catch (const std::system_error& e) {
        log_error(std::string(kLogWatcherStartFailed) + e.what());
      }
    }
  }
  // This covers every path that ends without a log watcher, including both start failures.
  if (!set.log) (void)set.state.send(state_msg::LogsWatching{false});
}

void restart_screenshot_watcher(WatcherSet& set, const Settings& settings) {
  std::optional<fs::path> wanted = settings.screenshots_dir;
  if (!wanted && set.services.default_screenshots_dir) wanted = set.services.default_screenshots_dir();
  bool want_delete = settings.delete_screenshots;
  // A change to the delete setting alone also restarts the watcher, because the handle records the
  // flag it started with.
  if (set.screenshots && wanted && paths_equal(*wanted, set.screenshots->folder) &&
      want_delete == set.screenshots->delete_screenshots)
    return;
  if (!set.screenshots && !wanted) return;
  if (set.screenshots) {
    auto old = std::move(*set.screenshots);
    set.screenshots.reset();
    stop_screenshot_watcher(std::move(old));
  }
  // Any old watcher is stopped before this check. When no folder is wanted, only the off report
  // remains to be sent.
  if (!wanted) {
    (void)set.state.send(state_msg::ScreenshotsWatching{false});
    return;
  }
  // A lambda called at once, so the failure paths can return early and still reach the final
  // report.
  [&] {
    std::optional<Sender<fs::path>> trash_tx;
    if (want_delete) {
      auto [tx, rx] = make_channel<fs::path>();
      auto box = std::make_shared<Receiver<fs::path>>(std::move(rx));
      auto trash = set.services.trash;
      auto delay = set.services.trash_retry_delay;
      try {
        // The trash worker is never joined: it ends when the last screenshot context lets go of
        // its channel, after finishing its queue.
        std::thread([box, trash, delay] {
          pthread_setname_np(pthread_self(), "va-trash");
          run_guarded("velgan-atlas-trash", [&] { run_trash_worker(std::move(*box), trash, delay); });
        }).detach();
      } catch (const std::system_error& e) {
        log_error(std::string(kScreenshotWatcherStartFailed) + thread_error_kind(e));
        // If the trash thread fails, no screenshot watcher starts either. tx is dropped, which
        // closes the channel.
        return;
      }
      trash_tx = std::move(tx);
    }
    auto ctx = std::make_shared<ScreenshotContext>();
    ctx->state = set.state;
    ctx->trash = std::move(trash_tx);
    auto [control_tx, control_rx] = make_channel<ScreenshotControl>();
    std::unique_ptr<FolderWatcher> watch;
    // A folder that does not exist yet gets no watch. The thread still starts, and its record
    // carries the factory and generation 0.
    if (folder_present(*wanted)) watch = watch_screenshot_dir(set.services.folder_watchers, *wanted, ctx, control_tx, 0);
    ScreenshotWatcherThread thread_record;
    thread_record.control_sender = control_tx;
    thread_record.control = std::move(control_rx);
    thread_record.state = set.state;
    thread_record.folder = *wanted;
    thread_record.ctx = ctx;
    thread_record.watch = std::move(watch);
    thread_record.generation = 0;
    thread_record.factory = set.services.folder_watchers;
    auto box = std::make_shared<ScreenshotWatcherThread>(std::move(thread_record));
    try {
      std::thread t = start_joinable("velgan-atlas-screenshot-watcher", "va-shotwatch",
                                     [box] { run_screenshot_watcher(std::move(*box)); });
      // The handle keeps the folder and the delete flag so the next restart can compare against
      // them.
      set.screenshots.emplace(*wanted, want_delete, control_tx, std::move(t));
    } catch (const std::system_error& e) {
      log_error(std::string(kScreenshotWatcherStartFailed) + thread_error_kind(e));
    }
  }();
  if (!set.screenshots) (void)set.state.send(state_msg::ScreenshotsWatching{false});
}

}  // namespace

// The log watcher goes first, then the screenshot watcher. Neither result affects the other.
void restart_watchers(WatcherSet& set, const Settings& settings) {
  restart_log_watcher(set, settings);
  restart_screenshot_watcher(set, settings);
}

// This covers handles dropped without a stop call. A moved-from handle has no joinable thread, so
// it sends nothing.
LogWatcherHandle::~LogWatcherHandle() {
  if (!thread.joinable()) return;
  (void)signals.send(WatchSignal::Shutdown);
  thread.join();
}

ScreenshotWatcherHandle::~ScreenshotWatcherHandle() {
  if (!thread.joinable()) return;
  (void)control.send(screenshot_control::Stop{});
  thread.join();
}

// The handle is taken by value. After the join, its destructor finds no joinable thread and does
// nothing more.
void stop_log_watcher(LogWatcherHandle handle) {
  (void)handle.signals.send(WatchSignal::Shutdown);
  if (handle.thread.joinable()) handle.thread.join();
}

void stop_screenshot_watcher(ScreenshotWatcherHandle handle) {
  (void)handle.control.send(screenshot_control::Stop{});
  if (handle.thread.joinable()) handle.thread.join();
}

// The worker ends only when recv returns empty, that is, when every sender has been dropped and
// the queue is drained.
void run_trash_worker(Receiver<fs::path> paths, std::shared_ptr<Trash> trash, std::chrono::milliseconds retry_delay) {
  for (;;) {
    auto path = paths.recv();
    if (!path) return;
    // Up to three attempts. With the default 300 ms delay, a file that never moves costs two
    // waits, about 600 ms, and then one warning. With no trash service, every attempt fails
    // without a call.
    for (int attempt = 1;; ++attempt) {
      if (trash && trash->move_to_trash(*path)) break;
      if (attempt == 3) {
        // Only the file name is logged, converted to valid UTF-8.
        log_warn(std::string(kTrashFailedText) + "\"" + to_valid_utf8(path->filename().string()) + "\"");
        break;
      }
      std::this_thread::sleep_for(retry_delay);
    }
  }
}

}  // namespace va
