#pragma once
// The screenshot watcher: keeps the game's screenshots folder watched while the folder comes and
// goes, turns each new screenshot's name into a position fix for the live-state worker, drops a
// name seen within the last 30 seconds, queues used screenshots for the trash, and catches up on
// the newest screenshots taken while the folder was missing.
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "lib/channel.hpp"
#include "logs/folder_watcher.hpp"
#include "state/worker.hpp"

namespace va {

namespace screenshot_watcher_text {
inline constexpr std::string_view kWatching = "ekran görüntüsü izleyicisi: klasör izleniyor";
inline constexpr std::string_view kNotWatching =
    "ekran görüntüsü izleyicisi: klasör yok ya da izlenemiyor (oyun ilk görüntüde oluşturur)";
inline constexpr std::string_view kWatchFailed = "ekran görüntüsü izleyicisi hata bildirdi; izleme yeniden kuruluyor";
inline constexpr std::string_view kBadName = "ekran görüntüsü adı beklenen kalıba uymuyor, yok sayıldı: ";
}  // namespace screenshot_watcher_text

inline constexpr std::chrono::seconds kScreenshotRepeatWindow{30};
inline constexpr std::chrono::milliseconds kScreenshotPassInterval{2000};

// Shared by the watcher thread and every callback of its folder watches.
struct ScreenshotContext {
  Sender<StateMsg> state;
  std::optional<Sender<std::filesystem::path>> trash;
  std::mutex mu;
  std::deque<std::pair<std::string, std::chrono::steady_clock::time_point>> recent;
  // The monotonic clock; tests move it.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

namespace screenshot_control {
struct Stop {};
struct WatchFailed {
  uint64_t generation = 0;
};
}  // namespace screenshot_control
using ScreenshotControl = std::variant<screenshot_control::Stop, screenshot_control::WatchFailed>;

// True when the name was not accepted within the last 30 seconds; then it is remembered.
bool is_new_screenshot(ScreenshotContext& ctx, const std::string& name);

// Handles one new file: a fix goes to the live state (and the path to the trash), a malformed
// game screenshot name is logged once per 30 seconds, anything else is ignored.
void handle_screenshot_path(ScreenshotContext& ctx, const std::filesystem::path& path);

// The folder watcher's callback.
void on_screenshot_event(const Sender<ScreenshotControl>& control, ScreenshotContext& ctx, uint64_t generation,
                         const FolderWatchReport& report);

// Creates a folder watcher for the folder itself; none when creating or watching fails.
std::unique_ptr<FolderWatcher> watch_screenshot_dir(const FolderWatcherFactory& factory,
                                                    const std::filesystem::path& folder,
                                                    std::shared_ptr<ScreenshotContext> ctx,
                                                    Sender<ScreenshotControl> control, uint64_t generation);

// The catch-up listing filter: the entry's name parses as a fix and it was written at or after
// the cut-off (file-clock time).
bool recent_screenshot_entry(const std::filesystem::directory_entry& entry,
                             std::filesystem::file_time_type cutoff);

struct ScreenshotWatcherThread {
  Sender<ScreenshotControl> control_sender;
  Receiver<ScreenshotControl> control;
  Sender<StateMsg> state;
  std::filesystem::path folder;
  std::shared_ptr<ScreenshotContext> ctx;
  std::unique_ptr<FolderWatcher> watch;
  uint64_t generation = 0;
  FolderWatcherFactory factory;
};

// The loop of the thread "velgan-atlas-screenshot-watcher"; returns on Stop or when the control
// channel is closed.
void run_screenshot_watcher(ScreenshotWatcherThread t);

}  // namespace va
