/*
 * Keeps the screenshots folder watched from one thread and turns new screenshot files into
 * position fixes for the live state. Each pass of run_screenshot_watcher checks that the folder
 * exists and arms a watch tagged with a new generation when none is active. It catches up on the
 * newest screenshots if the folder had been missing, reports changes in watching status, and then
 * waits on the control channel for Stop or WatchFailed. Watch callbacks feed Created paths through
 * handle_screenshot_path, where a repeat filter shared under ctx.mu drops a name handled in the
 * last 30 seconds, whichever way it arrives.
 */
#include "state/screenshot_watcher.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "lib/dispatch.hpp"
#include "lib/log.hpp"
#include "logs/paths.hpp"

namespace va {

namespace fs = std::filesystem;

bool is_new_screenshot(ScreenshotContext& ctx, const std::string& name) {
  std::lock_guard lk(ctx.mu);
  auto now = ctx.now();
  while (!ctx.recent.empty() && now - ctx.recent.front().second > kScreenshotRepeatWindow) ctx.recent.pop_front();
  for (const auto& [n, at] : ctx.recent)
    if (n == name) return false;
  ctx.recent.emplace_back(name, now);
  return true;
}

void handle_screenshot_path(ScreenshotContext& ctx, const fs::path& path) {
  std::string name = path.filename().string();
  // Empty names and names that change under UTF-8 repair are skipped before parsing.
  if (name.empty() || to_valid_utf8(name) != name) return;
  auto parsed = parse_screenshot_name(name);
  if (auto* fix = std::get_if<ScreenshotFix>(&parsed)) {
    // The repeat filter runs only for parsed fixes and malformed screenshot names, so unrelated
    // files never fill recent, and a bad name is logged at most once per window.
    if (!is_new_screenshot(ctx, name)) return;
    (void)ctx.state.send(state_msg::Fix{std::move(*fix)});
    // The path is queued for the trash only when a trash channel is set, and only after its fix
    // was sent.
    if (ctx.trash) (void)ctx.trash->send(path);
  } else if (auto* error = std::get_if<std::string>(&parsed)) {
    if (!is_new_screenshot(ctx, name)) return;
    log_warn(std::string(screenshot_watcher_text::kBadName) + "\"" + name + "\" (" + *error + ")");
  }
}

void on_screenshot_event(const Sender<ScreenshotControl>& control, ScreenshotContext& ctx, uint64_t generation,
                         const FolderWatchReport& report) {
  if (!report) {
    (void)control.send(screenshot_control::WatchFailed{generation});
    return;
  }
  if (report->kind != FolderChangeKind::Created) return;
  for (const auto& p : report->paths) handle_screenshot_path(ctx, p);
}

std::unique_ptr<FolderWatcher> watch_screenshot_dir(const FolderWatcherFactory& factory, const fs::path& folder,
                                                    std::shared_ptr<ScreenshotContext> ctx,
                                                    Sender<ScreenshotControl> control, uint64_t generation) {
  if (!factory) return nullptr;
  // The callback holds its own share of the context, so the context stays usable as long as the
  // watcher keeps the callback.
  auto watcher = factory([ctx, control, generation](const FolderWatchReport& r) {
    on_screenshot_event(control, *ctx, generation, r);
  });
  if (!watcher) return nullptr;
  if (!(*watcher)->watch(folder)) return nullptr;
  return std::move(*watcher);
}

bool recent_screenshot_entry(const fs::directory_entry& entry, fs::file_time_type cutoff) {
  std::string name = entry.path().filename().string();
  if (!std::holds_alternative<ScreenshotFix>(parse_screenshot_name(name))) return false;
  std::error_code ec;
  auto t = entry.last_write_time(ec);
  // An unreadable write time excludes the entry.
  return !ec && t >= cutoff;
}

namespace {

bool folder_present(const fs::path& folder) {
  std::error_code ec;
  return fs::is_directory(fs::status(folder, ec)) && !ec;
}

void catch_up(ScreenshotContext& ctx, const fs::path& folder, fs::file_time_type missing_since) {
  // The cutoff reaches 2 s before the folder was found missing; the comparison keeps it at
  // missing_since if the subtraction wrapped.
  auto cutoff = missing_since - std::chrono::seconds(2);
  if (cutoff > missing_since) cutoff = missing_since;
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::follow_directory_symlink, ec);
  if (ec) return;
  struct Item {
    fs::file_time_type at;
    fs::path path;
  };
  std::vector<Item> kept;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A listing error abandons the whole catch-up before anything is handled.
    if (ec) return;
    if (!recent_screenshot_entry(*it, cutoff)) continue;
    std::error_code tec;
    kept.push_back({it->last_write_time(tec), it->path()});
  }
  // Entries are sorted oldest first by write time, with ties broken by path, and only the newest
  // three are handled, in that order. With five entries first is 2, so indices 2, 3 and 4 go
  // through handle_screenshot_path.
  std::sort(kept.begin(), kept.end(), [](const Item& a, const Item& b) {
    if (a.at != b.at) return a.at < b.at;
    return path_less(a.path, b.path);
  });
  size_t first = kept.size() > 3 ? kept.size() - 3 : 0;
  for (size_t i = first; i < kept.size(); ++i) handle_screenshot_path(ctx, kept[i].path);
}

}  // namespace

void run_screenshot_watcher(ScreenshotWatcherThread t) {
  // When the folder was first found missing, in file times; kept until a catch-up ran.
  bool folder_missing = false;
  fs::file_time_type missing_since{};
  std::optional<bool> reported;
  for (;;) {
    bool watching = false;
    if (!folder_present(t.folder)) {
      t.watch.reset();
      if (!folder_missing) {
        folder_missing = true;
        missing_since = fs::file_time_type::clock::now();
      }
    } else if (t.watch) {
      watching = true;
    } else {
      // Each new watch gets a fresh generation, so a WatchFailed from an earlier watch no longer
      // matches.
      ++t.generation;
      t.watch = watch_screenshot_dir(t.factory, t.folder, t.ctx, t.control_sender, t.generation);
      // If no watch could be made, folder_missing stays set, and a later pass retries with a new
      // generation and still runs the catch-up.
      if (t.watch) {
        // A new watch is armed before the listing, so a file may come both ways; the repeat
        // filter drops the second.
        if (folder_missing) catch_up(*t.ctx, t.folder, missing_since);
        folder_missing = false;
        watching = true;
      }
    }
    // reported starts empty, so the first pass always logs and informs the state worker; after
    // that only changes are sent.
    if (!reported || *reported != watching) {
      log_info(watching ? screenshot_watcher_text::kWatching : screenshot_watcher_text::kNotWatching);
      (void)t.state.send(state_msg::ScreenshotsWatching{watching});
      reported = watching;
    }
    RecvStatus status = RecvStatus::Ok;
    auto msg = t.control.recv_for(kScreenshotPassInterval, &status);
    // A timeout starts the next pass, which is how a missing folder or a dropped watch is retried
    // every 2 s.
    if (status == RecvStatus::Timeout) continue;
    if (!msg) break;
    if (std::holds_alternative<screenshot_control::Stop>(*msg)) break;
    const auto& failed = std::get<screenshot_control::WatchFailed>(*msg);
    // Only a failure of the current, still-armed watch drops it; the next pass re-arms it without
    // a catch-up, since the folder was not missing.
    if (failed.generation == t.generation && t.watch) {
      log_warn(screenshot_watcher_text::kWatchFailed);
      t.watch.reset();
    }
  }
  t.watch.reset();
}

}  // namespace va
