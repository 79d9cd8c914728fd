/*
 * Checks Runtime, which drives coroutine tasks through block_on, spawn and post and runs blocking
 * jobs off the task threads with run_blocking. It also checks WakeSignal and AsyncMutex. A
 * blocking job's exception reaches the awaiting task. An exception escaping a spawned task or a
 * posted function is logged as a panic under the given name, and the runtime keeps serving.
 */
#include "lib/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "lib/log.hpp"
#include "support/temp_dir.hpp"

namespace va {
namespace {

using namespace std::chrono_literals;

// block_on runs the task to completion and returns its value; the job runs on a thread other than
// both the task's and the caller's, and its 41 plus one gives 42.
TEST(Runtime, TimersAndBlockingJobsResumeTheTask) {
  Runtime rt(2, 2);
  auto outer = std::this_thread::get_id();
  int v = rt.block_on([&]() -> asio::awaitable<int> {
    auto start = std::chrono::steady_clock::now();
    co_await sleep_for(20ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
    auto task_thread = std::this_thread::get_id();
    std::thread::id job_thread;
    int r = co_await rt.run_blocking([&] {
      job_thread = std::this_thread::get_id();
      return 41;
    });
    EXPECT_NE(job_thread, task_thread);
    EXPECT_NE(job_thread, outer);
    // A job returning void can be awaited as well.
    co_await rt.run_blocking([] {});
    co_return r + 1;
  }());
  EXPECT_EQ(v, 42);
}

TEST(Runtime, JobExceptionReachesTheTask) {
  Runtime rt(1, 1);
  bool caught = rt.block_on([&]() -> asio::awaitable<bool> {
    try {
      co_await rt.run_blocking([]() -> int { throw std::runtime_error("job failed"); });
    } catch (const std::runtime_error&) {
      co_return true;
    }
    co_return false;
  }());
  EXPECT_TRUE(caught);
}

// The 30 ms wait gives the 1 ms task time to throw before block_on returns; the log is reset at
// the end because this test has no fixture to do it.
TEST(Runtime, EscapingExceptionIsAPanicAndOtherTasksGoOn) {
  detail::reset_log_for_tests();
  test::TempDir dir;
  open_log(dir.path());
  Runtime rt(1, 1);
  rt.spawn("veri yenileme", []() -> asio::awaitable<void> {
    co_await sleep_for(1ms);
    throw std::runtime_error("task broke");
  });
  rt.post("plain", [] { throw std::logic_error("plain broke"); });
  int after = rt.block_on([]() -> asio::awaitable<int> {
    co_await sleep_for(30ms);
    co_return 7;
  }());
  EXPECT_EQ(after, 7);
  std::string log = test::read_file(dir / kLogFileName);
  EXPECT_NE(log.find(" ERROR panik: veri yenileme task broke\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" ERROR panik: plain plain broke\n"), std::string::npos) << log;
  EXPECT_EQ(test::read_file(dir / kCrashFlagName), "1");
  detail::reset_log_for_tests();
}

// A notify with no waiter is stored once: two count as one, so the first wait returns true at once
// and the second returns false after its 30 ms time-out.
TEST(WakeSignal, RemembersOneWakeUpGivenWhileNobodyWaits) {
  Runtime rt(2, 1);
  WakeSignal wake;
  wake.notify_one();
  wake.notify_one();  // counts as one
  auto results = rt.block_on([&]() -> asio::awaitable<std::pair<bool, bool>> {
    bool first = co_await wake.wait_for(5s);
    bool second = co_await wake.wait_for(30ms);
    co_return std::make_pair(first, second);
  }());
  EXPECT_TRUE(results.first);
  EXPECT_FALSE(results.second);
}

TEST(WakeSignal, WakesAWaitingTaskEarly) {
  Runtime rt(2, 1);
  WakeSignal wake;
  std::atomic<bool> woke{false};
  std::promise<void> done;
  rt.spawn("waiter", [&]() -> asio::awaitable<void> {
    woke = co_await wake.wait_for(60s);
    done.set_value();
  });
  // Gives the spawned task time to start waiting before the notify.
  std::this_thread::sleep_for(20ms);
  auto start = std::chrono::steady_clock::now();
  wake.notify_one();
  ASSERT_EQ(done.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(woke);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(WakeSignal, ManyNotifiersNeverLoseAWakeUp) {
  // Each round a task waits and another thread notifies at about the same moment: the wait must
  // end through the notification, never through its long time-out.
  Runtime rt(2, 1);
  for (int i = 0; i < 200; ++i) {
    WakeSignal wake;
    std::thread t([&] { wake.notify_one(); });
    // A lost wake-up would show as this 10 s wait ending with false.
    bool woke = rt.block_on(wake.wait_for(10s));
    t.join();
    ASSERT_TRUE(woke) << i;
  }
}

// Eight tasks hold the lock across a 2 ms sleep; the peak number of holders must stay 1, and after
// all finish the mutex is free for try_lock.
TEST(AsyncMutex, OneHolderAtATimeAcrossAwaits) {
  Runtime rt(2, 1);
  AsyncMutex mu;
  std::atomic<int> inside{0}, max_inside{0}, finished{0};
  std::promise<void> all;
  for (int i = 0; i < 8; ++i) {
    rt.spawn("locker", [&]() -> asio::awaitable<void> {
      auto g = co_await mu.lock();
      int now = ++inside;
      int prev = max_inside.load();
      // compare_exchange_weak reloads prev on failure, so the loop ends once max_inside is at
      // least now.
      while (now > prev && !max_inside.compare_exchange_weak(prev, now)) {
      }
      co_await sleep_for(2ms);
      --inside;
      g.release();
      if (++finished == 8) all.set_value();
    });
  }
  ASSERT_EQ(all.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(max_inside.load(), 1);
  EXPECT_TRUE(mu.try_lock().has_value());
}

}  // namespace
}  // namespace va
