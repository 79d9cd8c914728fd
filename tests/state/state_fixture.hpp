/*
 * Runs run_state_worker on its own thread behind an application handle whose event sink and
 * notifier record everything the worker emits. The constructor registers shared AppState, the
 * database and the phase guard in the registry before the worker starts. Tests push StateMsg
 * values through `sender`, then block on the sink's or notifier's wait_for until enough arrived.
 * Messages the application posts go to command_inbox for inspection. The destructor drops `sender`
 * so the worker's inbox closes and the join returns.
 */
#pragma once
// A live-state worker on a thread of its own with a recording event sink, a recording notifier, a
// fake clock and a real application database file.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/app.hpp"
#include "lib/clock.hpp"
#include "settings/store.hpp"
#include "state/worker.hpp"
#include "support/temp_dir.hpp"

namespace va::test {

// Each payload is kept twice: parsed for field checks and as raw text for byte-exact checks.
class RecordingSink final : public EventSink {
 public:
  bool emit(std::string_view event, std::string_view payload_json) override {
    std::lock_guard lk(mu_);
    events_.push_back({std::string(event), nlohmann::json::parse(payload_json)});
    texts_.emplace_back(payload_json);
    // Wakes any wait_for that is blocked on the count.
    cv_.notify_all();
    return true;
  }
  // The target is ignored; targeted events are recorded exactly like broadcasts.
  bool emit_to(std::string_view, std::string_view event, std::string_view payload_json) override {
    return emit(event, payload_json);
  }
  // The payloads as the pages receive them, in arrival order.
  std::vector<std::string> texts() {
    std::lock_guard lk(mu_);
    return texts_;
  }
  // Waits until at least `n` events arrived; returns them all.
  std::vector<std::pair<std::string, nlohmann::json>> wait_for(size_t n, std::chrono::milliseconds limit =
                                                                             std::chrono::seconds(10)) {
    std::unique_lock lk(mu_);
    // Returns after `limit` even when fewer than `n` events came, so callers must check the size.
    cv_.wait_for(lk, limit, [&] { return events_.size() >= n; });
    return events_;
  }
  size_t count() {
    std::lock_guard lk(mu_);
    return events_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
  std::vector<std::string> texts_;
};

class RecordingNotifier final : public Notifier {
 public:
  bool notify(const std::string& title, const std::string& body) override {
    // Plain notify calls are recorded as Notification values with the third field false.
    return show(Notification{title, body, false});
  }
  bool show(const Notification& n) override {
    std::lock_guard lk(mu_);
    shown_.push_back(n);
    cv_.notify_all();
    return true;
  }
  std::vector<Notification> wait_for(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, limit, [&] { return shown_.size() >= n; });
    return shown_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Notification> shown_;
};

class StateFixture {
 public:
  // The fake clock and the guard's since_ms both start at start_ms, so the two agree at the first
  // message.
  explicit StateFixture(std::vector<MapJson> catalog = {}, int64_t start_ms = 1'700'000'000'000) : clock(start_ms) {
    app.set_event_sink(sink);
    app.set_notifier(notifier);
    auto opened = create_settings_schema((dir.path() / "velgan-atlas.db").string());
    // A constructor cannot return the error, so a failed schema setup aborts the test by throwing.
    if (!opened) throw std::runtime_error(opened.error().message);
    db = std::make_shared<AppDb>();
    db->conn = std::move(*opened);
    live = std::make_shared<LiveStateCell>();
    live->state.catalog = std::move(catalog);
    auto [tx, rx] = make_channel<StateMsg>();
    sender = tx;
    // The commands' sender goes to a channel of its own, so the worker's only sender is `sender`
    // and dropping it ends the worker.
    auto [command_tx, command_rx] = make_channel<StateMsg>();
    command_inbox = std::move(command_rx);
    auto state = std::make_shared<AppState>();
    state->state_sender = command_tx;
    state->live = live;
    state->db = db;
    app.registry().manage(state);
    guard = std::make_shared<PhaseNotifyState>();
    guard->since_ms = static_cast<uint64_t>(start_ms);
    app.registry().manage(guard);
    StateWorkerContext ctx;
    ctx.inbox = std::move(rx);
    ctx.app = &app;
    ctx.live = live;
    ctx.switches = switches;
    ctx.clock = &clock;
    // The context is moved into the thread, so the worker alone owns the inbox.
    worker = std::thread([ctx = std::move(ctx)]() mutable { run_state_worker(std::move(ctx)); });
  }
  ~StateFixture() {
    // Resetting the only worker-side sender closes the inbox. Without this, join would wait
    // forever.
    sender = Sender<StateMsg>();
    worker.join();
  }

  // The count is taken under db->mu, since the worker writes through the same connection.
  int64_t position_rows() {
    std::lock_guard lk(db->mu);
    auto st = db->conn.prepare("SELECT count(*) FROM positions");
    (void)st->step();
    return st->column_int64(0);
  }

  // Declared first, so the folder exists before the database file is made in it and is removed
  // only after every other member.
  TempDir dir;
  FakeClock clock;
  AppHandle app;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
  std::shared_ptr<AppDb> db;
  std::shared_ptr<LiveStateCell> live;
  std::shared_ptr<PhaseNotifyState> guard;
  ParserSwitches switches;
  Sender<StateMsg> sender;
  Receiver<StateMsg> command_inbox;
  std::thread worker;
};

}  // namespace va::test
