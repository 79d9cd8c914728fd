#pragma once
// Which game folders are watched: `restart_watchers` starts, keeps or replaces the game-log
// watcher and the screenshot watcher from the current settings, and starts the trash worker that
// moves used screenshots to the desktop's trash when the user wants them deleted. It runs once at
// start-up and after every stored settings change; most changes touch neither folder and then
// nothing is restarted.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "lib/channel.hpp"
#include "logs/events.hpp"
#include "logs/folder_watcher.hpp"
#include "logs/watcher.hpp"
#include "settings/settings.hpp"
#include "state/screenshot_watcher.hpp"
#include "state/trash.hpp"
#include "state/worker.hpp"

namespace va {

// The operating-system services and folder lookups the watchers use; tests replace them.
struct WatcherServices {
  FolderWatcherFactory folder_watchers;
  std::shared_ptr<Trash> trash;  // none: used screenshots cannot be deleted
  std::function<std::vector<std::filesystem::path>()> find_game_log_dirs;
  std::function<std::optional<std::filesystem::path>()> default_screenshots_dir;
  // How long the trash worker waits between attempts.
  std::chrono::milliseconds trash_retry_delay{300};
};

// A running watcher's handle. One that is dropped without being stopped (a watcher set that goes
// away, as in tests) still stops its thread and waits for it.
struct LogWatcherHandle {
  LogWatcherHandle(std::filesystem::path f, Sender<WatchSignal> s, std::thread t)
      : folder(std::move(f)), signals(std::move(s)), thread(std::move(t)) {}
  LogWatcherHandle(LogWatcherHandle&&) = default;
  LogWatcherHandle& operator=(LogWatcherHandle&&) = delete;
  ~LogWatcherHandle();
  std::filesystem::path folder;
  Sender<WatchSignal> signals;
  std::thread thread;
};

struct ScreenshotWatcherHandle {
  ScreenshotWatcherHandle(std::filesystem::path f, bool del, Sender<ScreenshotControl> c, std::thread t)
      : folder(std::move(f)), delete_screenshots(del), control(std::move(c)), thread(std::move(t)) {}
  ScreenshotWatcherHandle(ScreenshotWatcherHandle&&) = default;
  ScreenshotWatcherHandle& operator=(ScreenshotWatcherHandle&&) = delete;
  ~ScreenshotWatcherHandle();
  std::filesystem::path folder;
  bool delete_screenshots = false;
  Sender<ScreenshotControl> control;
  std::thread thread;
};

struct WatcherSet {
  Sender<StateMsg> state;
  // The road to the quest-event router; without it no game-log watcher is started.
  std::optional<Sender<LogEvent>> log_events;
  std::shared_ptr<std::atomic<int64_t>> last_log_event_ms;
  WatcherServices services;
  std::optional<LogWatcherHandle> log;
  std::optional<ScreenshotWatcherHandle> screenshots;
};

// The set behind its own lock, kept in AppState. The settings update path takes this lock before
// the database lock.
struct WatcherSetCell {
  std::mutex mu;
  WatcherSet set;
};

void restart_watchers(WatcherSet& set, const Settings& settings);

void stop_log_watcher(LogWatcherHandle handle);
void stop_screenshot_watcher(ScreenshotWatcherHandle handle);

// The body of the thread "velgan-atlas-trash": three attempts per file, then one WARN line.
void run_trash_worker(Receiver<std::filesystem::path> paths, std::shared_ptr<Trash> trash,
                      std::chrono::milliseconds retry_delay);

inline constexpr std::string_view kTrashFailedText = "ekran görüntüsü Geri Dönüşüm Kutusu'na taşınamadı: ";
inline constexpr std::string_view kLogWatcherStartFailed = "log izleyicisi başlatılamadı: ";
inline constexpr std::string_view kScreenshotWatcherStartFailed = "ekran görüntüsü izleyicisi başlatılamadı: ";

}  // namespace va
