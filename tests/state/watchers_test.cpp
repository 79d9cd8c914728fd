// Starting, keeping and replacing the watchers as the settings change, the trash worker, and the
// whole road from a screenshot file to a positions row and a state_changed event.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <atomic>
#include <iostream>
#include <thread>

#include "platform/file_watcher.hpp"
#include "platform/trash.hpp"
#include "settings/log_capture.hpp"
#include "state/state_fixture.hpp"
#include "state/watchers.hpp"

namespace va {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Records every attempt. It fails the first `failures` attempts, and fails forever when `failures`
// is negative.
class FlakyTrash final : public Trash {
 public:
  explicit FlakyTrash(int failures) : failures_(failures) {}
  Result<void> move_to_trash(const fs::path& file) override {
    std::lock_guard lk(mu_);
    attempts_.push_back(file);
    // For a negative count the first test short-circuits, so the counter is never decremented.
    if (failures_ < 0 || failures_-- > 0) return fail("busy");
    return {};
  }
  std::vector<fs::path> attempts() {
    std::lock_guard lk(mu_);
    return attempts_;
  }

 private:
  std::mutex mu_;
  int failures_;
  std::vector<fs::path> attempts_;
};

// The three failures are all spent on the first file. That file gets three attempts and one
// warning naming only its base name, and the next file succeeds on attempt four.
TEST(TrashWorker, ThreeAttemptsThenOneWarningAndTheNextFileStillGoes) {
  test::LogCapture log;
  auto trash = std::make_shared<FlakyTrash>(3);
  auto [tx, rx] = make_channel<fs::path>();
  tx.send("/shots/held open.png");
  tx.send("/shots/next.png");
  // Dropping the sender closes the channel, so run_trash_worker returns once the queue is drained.
  // The 1 ms argument keeps the retries fast.
  tx = Sender<fs::path>();
  run_trash_worker(std::move(rx), trash, 1ms);
  auto attempts = trash->attempts();
  ASSERT_EQ(attempts.size(), 4u);
  EXPECT_EQ(attempts[3], fs::path("/shots/next.png"));
  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "WARN ekran görüntüsü Geri Dönüşüm Kutusu'na taşınamadı: \"held open.png\"");
}

// Collects every message for the whole duration, unlike drain, which stops at a count.
std::vector<StateMsg> drain_for(Receiver<StateMsg>& rx, std::chrono::milliseconds d) {
  std::vector<StateMsg> out;
  auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end)
    if (auto m = rx.recv_for(20ms)) out.push_back(std::move(*m));
  return out;
}

// default_shots decides what the default screenshot folder lookup returns. No game log folders are
// found, so a log watcher exists only when the settings name a folder.
struct WatcherRig {
  test::TempDir dir;
  Receiver<StateMsg> state_rx;
  Receiver<LogEvent> log_rx;
  WatcherSet set;
  std::optional<fs::path> default_shots;
  WatcherRig() {
    auto [stx, srx] = make_channel<StateMsg>();
    auto [ltx, lrx] = make_channel<LogEvent>();
    state_rx = std::move(srx);
    log_rx = std::move(lrx);
    set.state = stx;
    set.log_events = ltx;
    set.services.folder_watchers = inotify_folder_watcher_factory();
    set.services.trash = std::make_shared<FlakyTrash>(0);
    set.services.find_game_log_dirs = [] { return std::vector<fs::path>{}; };
    set.services.default_screenshots_dir = [this] { return default_shots; };
    fs::create_directories(dir / "shots");
    fs::create_directories(dir / "logs");
    fs::create_directories(dir / "logs2");
  }
  ~WatcherRig() {
    Settings none;
    default_shots.reset();
    // Empty settings with no default stop every watcher before the channels and the folder are
    // destroyed.
    restart_watchers(set, none);
  }
};

TEST(RestartWatchers, KeepsRunningWatchersWhenNothingChanged) {
  WatcherRig rig;
  Settings s;
  s.screenshots_dir = rig.dir / "shots";
  s.logs_dir = rig.dir / "logs";
  restart_watchers(rig.set, s);
  ASSERT_TRUE(rig.set.log);
  ASSERT_TRUE(rig.set.screenshots);
  auto log_thread = rig.set.log->thread.get_id();
  auto shot_thread = rig.set.screenshots->thread.get_id();
  drain_for(rig.state_rx, 300ms);
  // The same folders written differently: nothing restarts, nothing is sent.
  Settings same = s;
  // Trailing slashes name the same folders, so they compare equal and nothing is restarted.
  same.logs_dir = fs::path((rig.dir / "logs").string() + "/");
  same.screenshots_dir = fs::path((rig.dir / "shots").string() + "//");
  restart_watchers(rig.set, same);
  EXPECT_EQ(rig.set.log->thread.get_id(), log_thread);
  EXPECT_EQ(rig.set.screenshots->thread.get_id(), shot_thread);
  EXPECT_TRUE(drain_for(rig.state_rx, 200ms).empty());
  EXPECT_FALSE(rig.log_rx.try_recv());
  // Turning deletion on restarts the screenshot watcher only.
  same.delete_screenshots = true;
  restart_watchers(rig.set, same);
  EXPECT_EQ(rig.set.log->thread.get_id(), log_thread);
  EXPECT_NE(rig.set.screenshots->thread.get_id(), shot_thread);
  EXPECT_TRUE(rig.set.screenshots->delete_screenshots);
  // Another logs folder: the old watcher ends, then the forwarder hears of the reset.
  same.logs_dir = rig.dir / "logs2";
  restart_watchers(rig.set, same);
  EXPECT_NE(rig.set.log->thread.get_id(), log_thread);
  auto reset = rig.log_rx.recv_for(1s);
  ASSERT_TRUE(reset);
  // The log forwarder is told to reset after the old log watcher ends.
  EXPECT_TRUE(std::holds_alternative<LogReset>(*reset));
}

TEST(RestartWatchers, NoFolderWantedStopsTheWatcherAndReportsOnce) {
  WatcherRig rig;
  rig.default_shots = rig.dir / "shots";
  Settings s;
  // With no folder set, the default folder is watched.
  restart_watchers(rig.set, s);
  ASSERT_TRUE(rig.set.screenshots);
  EXPECT_FALSE(rig.set.log);  // no logs folder found anywhere: no log watcher
  drain_for(rig.state_rx, 200ms);
  rig.default_shots.reset();
  restart_watchers(rig.set, s);
  EXPECT_FALSE(rig.set.screenshots);
  auto msgs = drain_for(rig.state_rx, 200ms);
  int off = 0;
  for (const auto& m : msgs)
    if (auto* w = std::get_if<state_msg::ScreenshotsWatching>(&m); w && !w->on) ++off;
  // Stopping sends exactly one off report.
  EXPECT_EQ(off, 1);
  restart_watchers(rig.set, s);
  // Nothing was running, so nothing is stopped and nothing is reported.
  EXPECT_TRUE(drain_for(rig.state_rx, 200ms).empty());
}

// Rotation 180 and a single ground floor covering every height the test uses.
std::vector<MapJson> customs_catalog() {
  MapJson customs;
  customs.id = "customs";
  customs.rotation = 180;
  customs.bounds = {{{-700, -600}, {700, 600}}};
  customs.floors = {{"ground", -1000, 1000, {}}};
  customs.drawing = true;
  return {customs};
}

// The user data folder that GIO's trash uses: must be this test's own, never the user's.
bool private_trash(const fs::path& data_home) {
  return fs::path(g_get_user_data_dir()) == data_home;
}

TEST(ScreenshotRoad, FileToPositionsRowEventAndTrash) {
  test::TempDir home;
  fs::path data_home = home / "data";
  fs::create_directories(data_home);
  // Must be set before GLib first reads its data folder in this process; later changes are not
  // seen.
  setenv("XDG_DATA_HOME", data_home.c_str(), 1);
  const bool trash_checked = private_trash(data_home);
  // GLib reads the folder once per process; run alone (as ctest does) the real trash is checked.
  if (!trash_checked) std::cout << "GLib's data folder was read earlier in this process; trash not checked\n";

  test::StateFixture f(customs_catalog());
  {
    std::lock_guard lk(f.live->mu);
    f.live->state.map_id = "customs";
  }
  fs::path shots = data_home / "Screenshots";
  fs::create_directories(shots);
  WatcherSet set;
  set.state = f.sender;
  set.services.folder_watchers = inotify_folder_watcher_factory();
  // Without a private trash folder the user's own trash must not be touched.
  set.services.trash = trash_checked ? make_gio_trash() : std::make_shared<FlakyTrash>(0);
  Settings s;
  s.screenshots_dir = shots;
  s.delete_screenshots = true;
  restart_watchers(set, s);
  // The first event is the watcher reporting on.
  auto watching = f.sink->wait_for(1);
  ASSERT_EQ(watching.size(), 1u);
  EXPECT_EQ(watching[0].second["screenshots_watching"], true);

  // With rotation 180, map_x = -x = -123.45 and map_y = -z = 89.1, as the checks below expect.
  const std::string name = "2024-05-12[14-37]_123.45, 6.7, -89.1_0.1, 0.2, 0.3, 0.9.png";
  test::write_file(shots / name, "\x89PNG");
  auto events = f.sink->wait_for(2);
  ASSERT_EQ(events.size(), 2u);
  const auto& fix = events[1].second["last_fix"];
  ASSERT_TRUE(fix.is_object());
  EXPECT_DOUBLE_EQ(fix["map_x"].get<double>(), -123.45);
  EXPECT_DOUBLE_EQ(fix["map_y"].get<double>(), 89.1);
  EXPECT_EQ(fix["floor"], "ground");
  EXPECT_EQ(fix["game_y"], 6.7);
  // The fix was stored as exactly one positions row.
  EXPECT_EQ(f.position_rows(), 1);
  if (trash_checked) {
    // The trash worker runs on its own, so this waits up to two seconds for the file to leave.
    for (int i = 0; i < 200 && fs::exists(shots / name); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(fs::exists(shots / name));
    EXPECT_TRUE(fs::exists(data_home / "Trash" / "files" / name));
  }
  // The same name again within 30 seconds: nothing.
  test::write_file(shots / name, "\x89PNG");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(f.sink->count(), 2u);
  EXPECT_EQ(f.position_rows(), 1);
  // A repeat is not trashed either, so the file stays.
  EXPECT_TRUE(fs::exists(shots / name));

  Settings none;
  // Stops the watchers, then drops the set's copy of the worker's sender. The fixture's destructor
  // can end its worker only once every sender is gone.
  restart_watchers(set, none);
  set.state = Sender<StateMsg>();
}

}  // namespace
}  // namespace va
