/*
 * Drives the overlay's command handlers (overlay_state, minimap_show, minimap_set_locked) against
 * the fake app from overlay_fakes, with no controller running. SetUp registers the overlay, keeps
 * the controller's inbox as `receiver` and seeds the handle's last published state, so any answer
 * that falls back to that state equals kLast. Commands go through a freshly registered
 * CommandTable and a promise-backed Resolver, while request_minimap_show is also called directly
 * with a TimerThread so its time-out can fire. The tests play the controller themselves by reading
 * `receiver` and calling the Show message's reply.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <asio/executor_work_guard.hpp>

#include "data/update_gate.hpp"
#include "lib/dispatch.hpp"
#include "overlay/actions.hpp"
#include "overlay/overlay_fakes.hpp"
#include "settings/log_capture.hpp"
#include "settings/update.hpp"

using namespace va;
using namespace std::chrono_literals;

namespace {

// An UpdateRequirement with a fixed answer; managed in the registry, it makes minimap_show act as
// if an update were required.
class FixedUpdateRequirement : public UpdateRequirement {
 public:
  explicit FixedUpdateRequirement(bool v) : v_(v) {}
  bool update_required() const override { return v_; }

 private:
  bool v_;
};

// Runs a command of the overlay table and waits for its answer.
CommandReply call(AppHandle& app, const std::string& name, nlohmann::json args) {
  // A new table per call, so each command is found in a freshly registered set; `name` must be one
  // that register_overlay_commands adds.
  CommandTable table;
  register_overlay_commands(table);
  std::promise<CommandReply> p;
  auto f = p.get_future();
  table.find(name)->async(app, std::move(args), Resolver([&](CommandReply r) { p.set_value(std::move(r)); }));
  // The wait is bounded, so a command that never resolves fails with its name in the message.
  EXPECT_EQ(f.wait_for(10s), std::future_status::ready) << name;
  return f.get();
}

// An io_context with a thread of its own, for the minimap_show timer.
struct TimerThread {
  // Member order matters: io exists before the guard is made from its executor, and the guard
  // exists before the thread starts io.run(), so run() does not return while no timer is pending.
  TimerThread() : work(io.get_executor()), thread([this] { io.run(); }) {}
  // The guard is released and the context stopped before the join, so pending timers are abandoned
  // and the thread ends before io is destroyed.
  ~TimerThread() {
    work.reset();
    io.stop();
    thread.join();
  }
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::thread thread;
};

class OverlayCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto inbox = register_overlay(env.app);
    ASSERT_TRUE(inbox);
    receiver = std::move(*inbox);
    handle = env.app.registry().try_get<OverlayHandle>();
    // Fields in the order visible, locked, streamer_mode, fullscreen_hint, matching the key order
    // of kLast.
    handle->last_state->set(OverlayState{false, true, false, true});
  }
  overlay_test::OverlayApp env;
  Receiver<OverlayMessage> receiver;
  std::shared_ptr<OverlayHandle> handle;
};

const char* kLast = R"({"visible":false,"locked":true,"streamer_mode":false,"fullscreen_hint":true})";

}  // namespace

TEST_F(OverlayCommands, OverlayStateAnswersTheLastPublishedState) {
  auto r = call(env.app, "overlay_state", nlohmann::json::object());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dump(), kLast);
}

// A bare AppHandle has no OverlayHandle, so every command answers with the text
// unregistered_object_text builds for it.
TEST_F(OverlayCommands, WithoutAHandleTheShellsErrorAnswers) {
  AppHandle bare;
  for (const char* name : {"overlay_state", "minimap_show", "minimap_set_locked"}) {
    auto r = call(bare, name, {{"on", true}});
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), unregistered_object_text(name, "OverlayHandle"));
  }
}

// A string for `on` fails argument parsing before anything reaches the controller's channel.
TEST_F(OverlayCommands, MinimapShowRefusesBadArgumentsAndSendsNothing) {
  auto r = call(env.app, "minimap_show", {{"on", "yes"}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("invalid args `on` for command `minimap_show`"), std::string::npos) << r.error();
  EXPECT_FALSE(receiver.try_recv().has_value());
}

TEST_F(OverlayCommands, MinimapShowAnswersTheControllersReply) {
  TimerThread timer;
  std::promise<CommandReply> p;
  request_minimap_show(env.app, *handle, true, Resolver([&](CommandReply r) { p.set_value(std::move(r)); }), timer.io,
                       5000ms);
  auto m = receiver.recv_for(5s);
  ASSERT_TRUE(m);
  auto* show = std::get_if<overlay_msg::Show>(&*m);
  ASSERT_NE(show, nullptr);
  EXPECT_TRUE(show->on);
  // The controller's reply, not the seeded state, becomes the command's answer.
  show->reply(OverlayState{true, false, true, false});
  auto f = p.get_future();
  ASSERT_EQ(f.wait_for(1s), std::future_status::ready);
  EXPECT_EQ(f.get()->dump(), R"({"visible":true,"locked":false,"streamer_mode":true,"fullscreen_hint":false})");
}

TEST_F(OverlayCommands, MinimapShowFallsBackToTheLastStateWhenNobodyAnswers) {
  TimerThread timer;
  // A controller that never answers: the timer answers with the last published state.
  std::promise<CommandReply> p;
  auto started = std::chrono::steady_clock::now();
  request_minimap_show(env.app, *handle, false, Resolver([&](CommandReply r) { p.set_value(std::move(r)); }),
                       timer.io, 100ms);
  auto f = p.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  // The fallback answer comes no earlier than the 100 ms time-out.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
  EXPECT_EQ(f.get()->dump(), kLast);
  // A reply after the time-out is dropped.
  auto m = receiver.try_recv();
  ASSERT_TRUE(m);
  // The timer has already resolved p, and a second set_value on a promise throws
  // std::future_error, so this reply must be dropped.
  std::get<overlay_msg::Show>(*m).reply(OverlayState{true, true, true, true});

  // Without a running controller the send fails and the answer comes at once.
  receiver = Receiver<OverlayMessage>();
  std::promise<CommandReply> q;
  request_minimap_show(env.app, *handle, true, Resolver([&](CommandReply r) { q.set_value(std::move(r)); }), timer.io,
                       5000ms);
  auto g = q.get_future();
  // Ready with a zero wait means the answer came from inside request_minimap_show, not from the
  // timer.
  ASSERT_EQ(g.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(g.get()->dump(), kLast);
}

// While an update is required, showing answers the last state and sends nothing, but a request to
// hide is still sent.
TEST_F(OverlayCommands, MinimapShowWhileAnUpdateIsRequiredShowsNothing) {
  env.app.registry().manage<UpdateRequirement>(std::make_shared<FixedUpdateRequirement>(true));
  auto r = call(env.app, "minimap_show", {{"on", true}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->dump(), kLast);
  EXPECT_FALSE(receiver.try_recv().has_value());
  // Hiding is always asked for.
  TimerThread timer;
  request_minimap_show(env.app, *handle, false, Resolver([](CommandReply) {}), timer.io, 10ms);
  auto m = receiver.try_recv();
  ASSERT_TRUE(m);
  EXPECT_FALSE(std::get<overlay_msg::Show>(*m).on);
}

TEST_F(OverlayCommands, SetLockedStoresTheSettingAndAnswersWhereTheLockIsGoing) {
  auto r = call(env.app, "minimap_set_locked", {{"on", false}});
  ASSERT_TRUE(r);
  // The answer is the last published state with `locked` set to the requested value, ahead of the
  // controller applying it.
  EXPECT_EQ(r->dump(), R"({"visible":false,"locked":false,"streamer_mode":false,"fullscreen_hint":true})");
  EXPECT_FALSE(env.settings().minimap.locked);
  // The controller hears the new settings on its channel; the pages hear settings_changed.
  auto m = receiver.try_recv();
  ASSERT_TRUE(m);
  EXPECT_FALSE(std::get<overlay_msg::Settings>(*m).settings.minimap.locked);
  EXPECT_EQ(env.sink->payloads("settings_changed").size(), 1u);
  // Setting the same value stores again.
  ASSERT_TRUE(call(env.app, "minimap_set_locked", {{"on", false}}));
  EXPECT_EQ(env.sink->payloads("settings_changed").size(), 2u);
}

// This app holds only the overlay handle and no settings database, so the store cannot run.
TEST_F(OverlayCommands, SetLockedWithoutADatabaseIsNotReady) {
  AppHandle app;
  app.registry().manage(handle);
  auto r = call(app, "minimap_set_locked", {{"on", true}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "not_ready");
}

// Dropping the settings table makes the store fail: one warning whose prefix is followed by the
// database's message, and the answer db_error.
TEST_F(OverlayCommands, SetLockedWhenTheStoreFailsIsADatabaseError) {
  test::LogCapture log;
  {
    std::lock_guard lk(env.db->mu);
    ASSERT_TRUE(env.db->conn.exec("DROP TABLE settings"));
  }
  auto r = call(env.app, "minimap_set_locked", {{"on", true}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "db_error");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].rfind("WARN ayar kaydedilemedi: SQLite ", 0), 0u) << log.lines()[0];
}
