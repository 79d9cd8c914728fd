// The screenshot watcher with real inotify: new files become fixes, names repeat-filtered, the
// folder's appearance caught up on, bad names logged once.
#include <gtest/gtest.h>

#include <thread>

#include "platform/file_watcher.hpp"
#include "settings/log_capture.hpp"
#include "state/screenshot_watcher.hpp"
#include "support/temp_dir.hpp"

namespace va {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds a screenshot name that the watcher accepts. The minute appears both in the bracketed time
// and as the third coordinate, so shot(2) differs from shot(1) in two places. `extra` goes just
// before the .png suffix.
std::string shot(int minute, std::string extra = "") {
  char buf[64];
  std::snprintf(buf, sizeof buf, "2024-05-12[14-%02d]_1.5, 2, %d_0, 0, 0, 1", minute, minute);
  return std::string(buf) + extra + ".png";
}

// Collects the fixes and watching reports sent to the live state.
std::vector<StateMsg> drain(Receiver<StateMsg>& rx, size_t fixes, std::chrono::milliseconds limit = 5s) {
  std::vector<StateMsg> out;
  auto deadline = std::chrono::steady_clock::now() + limit;
  size_t seen = 0;
  // Only Fix messages count toward `fixes`. Watching reports are kept in the result but do not
  // count. When the deadline passes, whatever arrived so far is returned, so a missing fix makes
  // the caller's comparison fail instead of hanging.
  while (seen < fixes && std::chrono::steady_clock::now() < deadline) {
    // Waits in 50 ms slices so the deadline is checked even while the channel stays silent.
    auto m = rx.recv_for(50ms);
    if (!m) continue;
    if (std::holds_alternative<state_msg::Fix>(*m)) ++seen;
    out.push_back(std::move(*m));
  }
  return out;
}

// Keeps the file names of Fix messages in arrival order and drops every other message kind.
std::vector<std::string> fix_names(const std::vector<StateMsg>& msgs) {
  std::vector<std::string> names;
  for (const auto& m : msgs)
    if (auto* f = std::get_if<state_msg::Fix>(&m)) names.push_back(f->fix.file_name);
  return names;
}

// The clock is injected through ctx.now, so the 30 second window is tested without sleeping.
TEST(ScreenshotRepeats, SameNameWithinThirtySecondsIsDropped) {
  ScreenshotContext ctx;
  auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
  auto now = t0;
  ctx.now = [&] { return now; };
  EXPECT_TRUE(is_new_screenshot(ctx, "a.png"));
  now = t0 + 30s;
  EXPECT_FALSE(is_new_screenshot(ctx, "a.png"));  // exactly 30 s old stays
  // Checked at the same instant as the rejected a.png, so the repeat record is kept per name.
  EXPECT_TRUE(is_new_screenshot(ctx, "b.png"));
  now = t0 + 30s + 1ms;
  // a.png counts as new again 30 s + 1 ms after its first sighting. So the rejected look at +30 s
  // did not restart its window.
  EXPECT_TRUE(is_new_screenshot(ctx, "a.png"));
}

// Calls handle_screenshot_path directly, with no thread and no inotify. A valid name gives one fix
// and one trash request even when repeated. A name that fails the pattern is warned about once,
// even though it arrives twice.
TEST(ScreenshotPaths, FixGoesToStateAndTrashBadNameLoggedOnce) {
  test::LogCapture log;
  auto [state_tx, state_rx] = make_channel<StateMsg>();
  auto [trash_tx, trash_rx] = make_channel<fs::path>();
  ScreenshotContext ctx;
  ctx.state = state_tx;
  // With a trash sender set, the full path of each accepted fix is also queued for the trash.
  ctx.trash = trash_tx;
  handle_screenshot_path(ctx, fs::path("/shots") / shot(1));
  handle_screenshot_path(ctx, fs::path("/shots") / shot(1));
  // Commas without the following spaces: this name does not match the pattern.
  handle_screenshot_path(ctx, "/shots/2024-05-12[14-37]_1,2,3_0,0,0,1.png");
  handle_screenshot_path(ctx, "/shots/2024-05-12[14-37]_1,2,3_0,0,0,1.png");
  handle_screenshot_path(ctx, "/shots/notes.png");
  // Keeps only the first ten characters of a valid name and adds an upper-case .PNG, so no
  // coordinates are left.
  handle_screenshot_path(ctx, "/shots/" + shot(2, "").substr(0, 10) + ".PNG");
  EXPECT_EQ(fix_names(drain(state_rx, 1)), std::vector<std::string>{shot(1)});
  // No thread is running, so no watching report follows the single fix either.
  EXPECT_FALSE(state_rx.try_recv());
  EXPECT_EQ(*trash_rx.try_recv(), fs::path("/shots") / shot(1));
  EXPECT_FALSE(trash_rx.try_recv());
  int warnings = 0;
  for (const auto& line : log.lines())
    if (line == "WARN ekran görüntüsü adı beklenen kalıba uymuyor, yok sayıldı: \"2024-05-12[14-37]_1,2,3_0,0,0,1.png\" "
                "(dosya adı beklenen kalıba uymuyor)")
      ++warnings;
  EXPECT_EQ(warnings, 1);
}

// The destructor sends Stop and then joins. A test that ends early through a failed ASSERT still
// stops the thread before its channels go away.
struct RunningWatcher {
  Sender<ScreenshotControl> control;
  std::thread thread;
  ~RunningWatcher() {
    control.send(screenshot_control::Stop{});
    if (thread.joinable()) thread.join();
  }
};

// With arm_now the inotify watch is set up here, as generation 0, before the thread starts.
// Without it, arming the folder is left to the running thread.
std::unique_ptr<RunningWatcher> start(const fs::path& folder, Sender<StateMsg> state, bool arm_now) {
  auto ctx = std::make_shared<ScreenshotContext>();
  ctx->state = state;
  auto [tx, rx] = make_channel<ScreenshotControl>();
  ScreenshotWatcherThread t;
  t.control_sender = tx;
  t.control = std::move(rx);
  t.state = state;
  t.folder = folder;
  t.ctx = ctx;
  t.factory = inotify_folder_watcher_factory();
  if (arm_now) t.watch = watch_screenshot_dir(t.factory, folder, ctx, tx, 0);
  auto w = std::make_unique<RunningWatcher>();
  w->control = tx;
  auto box = std::make_shared<ScreenshotWatcherThread>(std::move(t));
  // The lambda moves the whole setup out of the shared box into run_screenshot_watcher, which then
  // owns it.
  w->thread = std::thread([box] { run_screenshot_watcher(std::move(*box)); });
  return w;
}

TEST(ScreenshotWatcher, NewFilesBecomeFixesButOldOnesAreNotRead) {
  test::TempDir dir;
  // Written before the watch exists, so it must never be reported.
  test::write_file(dir / shot(1), "old");
  auto [tx, rx] = make_channel<StateMsg>();
  auto w = start(dir.path(), tx, true);
  test::write_file(dir / shot(2), "png");
  auto msgs = drain(rx, 1);
  // The watch was armed before the thread started, so the file may arrive before the first report.
  if (auto more = rx.recv_for(500ms)) msgs.push_back(std::move(*more));
  EXPECT_EQ(fix_names(msgs), std::vector<std::string>{shot(2)});
  int reports = 0;
  for (const auto& m : msgs)
    if (auto* w = std::get_if<state_msg::ScreenshotsWatching>(&m)) {
      EXPECT_TRUE(w->on);
      ++reports;
    }
  // Exactly one watching report, and it says on.
  EXPECT_EQ(reports, 1);
}

// The folder is missing at start, so the first report is off. Once the folder appears, the
// catch-up picks the three files with the newest write times and sends them oldest first. shot(1)
// is the oldest and is skipped, and notes.png is not a screenshot name.
TEST(ScreenshotWatcher, FolderCreatedLaterIsCaughtUpNewestThreeOldestFirst) {
  test::TempDir dir;
  fs::path folder = dir / "Screenshots";
  auto [tx, rx] = make_channel<StateMsg>();
  auto w = start(folder, tx, false);
  auto first = rx.recv_for(5s);
  ASSERT_TRUE(first);
  EXPECT_FALSE(std::get<state_msg::ScreenshotsWatching>(*first).on);
  // The game creates the folder and writes several screenshots before the next pass.
  fs::create_directories(folder);
  auto now = fs::file_time_type::clock::now();
  for (int i = 1; i <= 4; ++i) {
    test::write_file(folder / shot(i), "png");
    // Write times are set explicitly, one second apart, so the newest-three choice and its order
    // do not depend on file-system timestamp resolution.
    fs::last_write_time(folder / shot(i), now + std::chrono::seconds(i));
  }
  test::write_file(folder / "notes.png", "x");
  auto msgs = drain(rx, 3);
  EXPECT_EQ(fix_names(msgs), (std::vector<std::string>{shot(2), shot(3), shot(4)}));
  // The pass reports watching after its catch-up.
  if (auto report = rx.recv_for(2s)) msgs.push_back(std::move(*report));
  bool watching = false;
  for (const auto& m : msgs)
    if (auto* s = std::get_if<state_msg::ScreenshotsWatching>(&m)) watching = s->on;
  EXPECT_TRUE(watching);
}

// WatchFailed carries a watch generation. Only a failure of the current generation drops and
// re-arms the watch.
TEST(ScreenshotWatcher, ErrorOfAReplacedWatchIsIgnored) {
  test::TempDir dir;
  auto [tx, rx] = make_channel<StateMsg>();
  auto ctx = std::make_shared<ScreenshotContext>();
  ctx->state = tx;
  auto [ctl_tx, ctl_rx] = make_channel<ScreenshotControl>();
  ScreenshotWatcherThread t;
  t.control_sender = ctl_tx;
  t.control = std::move(ctl_rx);
  t.state = tx;
  t.folder = dir.path();
  t.ctx = ctx;
  t.factory = inotify_folder_watcher_factory();
  t.watch = watch_screenshot_dir(t.factory, dir.path(), ctx, ctl_tx, 0);
  // Generation 0 matches the number given to watch_screenshot_dir just above, which makes
  // WatchFailed{0} refer to the current watch.
  t.generation = 0;
  test::LogCapture log;
  std::thread th([box = std::make_shared<ScreenshotWatcherThread>(std::move(t))] { run_screenshot_watcher(std::move(*box)); });
  // Waits for the first report, so the thread is running before any control message arrives.
  ASSERT_TRUE(rx.recv_for(5s));
  ctl_tx.send(screenshot_control::WatchFailed{7});  // not the current watch
  test::write_file(dir / shot(5), "png");
  EXPECT_EQ(fix_names(drain(rx, 1)), std::vector<std::string>{shot(5)});
  ctl_tx.send(screenshot_control::WatchFailed{0});  // the current watch: dropped and re-armed
  auto warned = [&] {
    for (const auto& line : log.lines())
      if (line == "WARN ekran görüntüsü izleyicisi hata bildirdi; izleme yeniden kuruluyor") return true;
    return false;
  };
  // Polls for up to two seconds for the warning.
  for (int i = 0; i < 200 && !warned(); ++i) std::this_thread::sleep_for(10ms);
  // The re-arm follows the warning at once, in the same pass; give it a moment.
  std::this_thread::sleep_for(200ms);
  test::write_file(dir / shot(6), "png");
  EXPECT_EQ(fix_names(drain(rx, 1)), std::vector<std::string>{shot(6)});
  ctl_tx.send(screenshot_control::Stop{});
  th.join();
  int warnings = 0;
  for (const auto& line : log.lines())
    if (line == "WARN ekran görüntüsü izleyicisi hata bildirdi; izleme yeniden kuruluyor") ++warnings;
  // One warning in all, so the stale failure with generation 7 logged nothing.
  EXPECT_EQ(warnings, 1);
}

}  // namespace
}  // namespace va
