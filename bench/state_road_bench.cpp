// From a screenshot file's creation in the watched folder to the state_changed event, with the
// real inotify watcher, the live-state worker and a positions table already holding 50,000 rows,
// without and with the account's activity queue as the live state's activity feed.
// Goal: p99 under 5 ms (inotify itself takes about 0.1 ms, so everything else must be cheap), with
// the activity queue as without; deriving and queueing one position event under 10 µs.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "account/activity.hpp"
#include "lib/app.hpp"
#include "platform/file_watcher.hpp"
#include "settings/store.hpp"
#include "state/positions.hpp"
#include "state/watchers.hpp"
#include "state/worker.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class TimingSink final : public va::EventSink {
 public:
  bool emit(std::string_view, std::string_view) override {
    std::lock_guard lk(mu_);
    ++count_;
    at_ = Clock::now();
    cv_.notify_all();
    return true;
  }
  bool emit_to(std::string_view, std::string_view e, std::string_view p) override { return emit(e, p); }
  Clock::time_point wait_past(size_t n) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, std::chrono::seconds(5), [&] { return count_ > n; });
    return at_;
  }
  size_t count() {
    std::lock_guard lk(mu_);
    return count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  size_t count_ = 0;
  Clock::time_point at_;
};

void BM_ScreenshotToStateChanged(benchmark::State& state) {
  fs::path dir = fs::temp_directory_path() / ("va-bench-road-" + std::to_string(::getpid()));
  fs::create_directories(dir / "shots");
  auto app = std::make_unique<va::AppHandle>();
  auto sink = std::make_shared<TimingSink>();
  app->set_event_sink(sink);
  auto db = std::make_shared<va::AppDb>();
  db->conn = std::move(*va::create_settings_schema((dir / "velgan-atlas.db").string()));
  // As start-up leaves the application database.
  (void)va::use_write_ahead_log(db->conn);
  (void)db->conn.exec("BEGIN");
  for (int i = 0; i < va::kPositionsKeepRows; ++i)
    (void)va::insert_position(db->conn, "customs", i, i, std::string("ground"), 1'700'000'000'000 + i);
  (void)db->conn.exec("COMMIT");

  auto live = std::make_shared<va::LiveStateCell>();
  va::MapJson customs;
  customs.id = "customs";
  customs.rotation = 180;
  customs.bounds = {{{-100000, -100000}, {100000, 100000}}};
  customs.floors = {{"ground", -1000, 1000, {}}};
  live->state.catalog = {customs};
  live->state.map_id = "customs";
  live->state.pve = false;
  if (state.range(0) == 1) {
    auto activity = std::make_shared<va::account::ActivityQueue>();
    app->registry().manage(activity);
    app->registry().manage(std::static_pointer_cast<va::ActivityFeed>(activity));
  }
  auto [tx, rx] = va::make_channel<va::StateMsg>();
  auto app_state = std::make_shared<va::AppState>();
  app_state->live = live;
  app_state->db = db;
  app->registry().manage(app_state);
  va::StateWorkerContext ctx;
  ctx.inbox = std::move(rx);
  ctx.app = app.get();
  ctx.live = live;
  std::thread worker([ctx = std::move(ctx)]() mutable { va::run_state_worker(std::move(ctx)); });

  va::WatcherSet set;
  set.state = tx;
  set.services.folder_watchers = va::inotify_folder_watcher_factory();
  va::Settings settings;
  settings.screenshots_dir = dir / "shots";
  va::restart_watchers(set, settings);
  sink->wait_past(0);  // the watcher's first report

  std::vector<double> latencies;
  int n = 0;
  for (auto _ : state) {
    ++n;
    char name[128];
    std::snprintf(name, sizeof name, "2024-05-12[14-37]_%d.5, 6.7, -89.1_0, 0, 0, 1.png", n);
    size_t before = sink->count();
    auto start = Clock::now();
    { std::ofstream(dir / "shots" / name) << "png"; }
    auto end = sink->wait_past(before);
    double seconds = std::chrono::duration<double>(end - start).count();
    state.SetIterationTime(seconds);
    latencies.push_back(seconds * 1000.0);
  }
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    state.counters["p50_ms"] = latencies[latencies.size() / 2];
    state.counters["p99_ms"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    state.counters["max_ms"] = latencies.back();
  }
  {
    std::lock_guard lk(db->mu);
    auto st = db->conn.prepare("SELECT count(*) FROM positions");
    (void)st->step();
    state.counters["rows"] = static_cast<double>(st->column_int64(0));
  }

  va::Settings none;
  va::restart_watchers(set, none);
  set.state = va::Sender<va::StateMsg>();
  tx = va::Sender<va::StateMsg>();
  worker.join();
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_ScreenshotToStateChanged)
    ->ArgName("activity_queue")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(2000)
    ->Unit(benchmark::kMicrosecond);

// What the live-state worker adds per published state with a new fix: the tracker's step, one
// "position" event (its random id and time text) and the push onto a full queue.
void BM_DeriveAndPushPosition(benchmark::State& state) {
  va::account::ActivityQueue queue;
  va::StateSnapshot snapshot;
  snapshot.phase = va::RaidPhase::InRaid;
  snapshot.map_id = "customs";
  snapshot.pve = false;
  snapshot.raid_started_at_ms = 1'700'000'000'000;
  va::PositionFix fix;
  fix.map_x = 123.45;
  fix.map_y = -89.1;
  fix.floor = "ground";
  uint64_t seq = 0;
  for (auto _ : state) {
    fix.seq = ++seq;
    fix.received_at_ms = 1'700'000'060'000 + seq;
    snapshot.last_fix = fix;
    queue.on_snapshot(snapshot, 1'700'000'100'000);
  }
  benchmark::DoNotOptimize(queue.queue.size());
}
BENCHMARK(BM_DeriveAndPushPosition)->Unit(benchmark::kNanosecond);

}  // namespace
