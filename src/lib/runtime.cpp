#include "lib/runtime.hpp"

#include <pthread.h>

#include "lib/panic.hpp"

namespace va {

namespace {
thread_local Runtime* t_current = nullptr;

std::string exception_text(std::exception_ptr ep) {
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return {};
}
}  // namespace

void report_task_panic(const std::string& name, std::exception_ptr ep) {
  handle_panic(name, 0, exception_text(ep));
}

Runtime::Runtime(size_t worker_threads, size_t blocking_threads)
    : work_(asio::make_work_guard(io_)), blocking_(blocking_threads == 0 ? 1 : blocking_threads) {
  if (worker_threads == 0) worker_threads = 1;
  for (size_t i = 0; i < worker_threads; ++i) {
    workers_.emplace_back([this] {
      pthread_setname_np(pthread_self(), "va-runtime");
      t_current = this;
      // A panic inside a task is caught at the task's edge; anything else that escapes run()
      // must not end the worker, so the loop goes on serving the other tasks.
      for (;;) {
        try {
          io_.run();
          break;
        } catch (...) {
          report_task_panic("va-runtime", std::current_exception());
        }
      }
    });
  }
}

Runtime::~Runtime() { stop(); }

Runtime& Runtime::shared() {
  // Eight blocking threads: every network fetch holds one for its whole transfer, so several
  // background tasks can wait on the network while hashing and parsing still find a thread.
  static Runtime* rt = new Runtime(2, 8);
  return *rt;
}

Runtime* Runtime::current() { return t_current; }

void Runtime::post(std::string name, std::function<void()> fn) {
  asio::post(io_, [name = std::move(name), fn = std::move(fn)] {
    try {
      fn();
    } catch (...) {
      report_task_panic(name, std::current_exception());
    }
  });
}

void Runtime::post_blocking(std::string name, std::function<void()> fn) {
  asio::post(blocking_, [this, name = std::move(name), fn = std::move(fn)] {
    t_current = this;
    try {
      fn();
    } catch (...) {
      report_task_panic(name, std::current_exception());
    }
  });
}

void Runtime::stop() {
  if (stopped_) return;
  stopped_ = true;
  work_.reset();
  io_.stop();
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  blocking_.stop();
  blocking_.join();
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

void WakeSignal::notify_one() {
  std::shared_ptr<Waiter> w;
  {
    std::lock_guard lk(mu_);
    if (waiters_.empty()) {
      permit_ = true;
      return;
    }
    w = waiters_.front();
    waiters_.pop_front();
    // The timer is only ever touched under this lock, so cancelling it here cannot race with the
    // wait being set up.
    if (w->timer) w->timer->cancel();
  }
  w->parked->complete(true);
}

void WakeSignal::complete(const std::shared_ptr<Waiter>& w, bool notified) { w->parked->complete(notified); }

asio::awaitable<bool> WakeSignal::wait_for(std::chrono::steady_clock::duration timeout) {
  auto ex = co_await asio::this_coro::executor;
  {
    std::lock_guard lk(mu_);
    if (permit_) {
      permit_ = false;
      co_return true;
    }
  }
  auto init = [this, ex, timeout](auto handler) {
        auto w = std::make_shared<Waiter>();
        std::lock_guard lk(mu_);
        if (permit_) {
          permit_ = false;
          detail::Parked<decltype(handler), bool>(std::move(handler)).complete(true);
          return;
        }
        w->parked = std::make_unique<detail::Parked<decltype(handler), bool>>(std::move(handler));
        w->timer = std::make_unique<asio::steady_timer>(ex, timeout);
        std::weak_ptr<Waiter> weak = w;
        waiters_.push_back(w);
        w->timer->async_wait([this, weak](const asio::error_code& ec) {
          if (ec) return;  // cancelled by notify_one, which completed the wait itself
          std::shared_ptr<Waiter> mine;
          {
            std::lock_guard lk2(mu_);
            for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
              if (*it == weak.lock()) {
                mine = *it;
                waiters_.erase(it);
                break;
              }
            }
          }
          if (mine) complete(mine, false);
        });
      };
  bool woken = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(bool)>(std::move(init), asio::use_awaitable);
  co_return woken;
}

asio::awaitable<void> WakeSignal::wait() {
  // A day-long time-out repeated is the same as no time-out for a task that waits for work.
  while (!co_await wait_for(std::chrono::hours(24))) {
  }
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  {
    std::lock_guard lk(mu_);
    if (!locked_) {
      locked_ = true;
      co_return Guard(this);
    }
  }
  auto init = [this](auto handler) {
        std::unique_lock lk(mu_);
        if (!locked_) {
          locked_ = true;
          lk.unlock();
          detail::Parked<decltype(handler)>(std::move(handler)).complete();
          return;
        }
        waiters_.push_back(std::make_unique<detail::Parked<decltype(handler)>>(std::move(handler)));
      };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(init), asio::use_awaitable);
  // The lock was handed over by unlock(): it stays marked as held.
  co_return Guard(this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lk(mu_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return Guard(this);
}

void AsyncMutex::unlock() {
  std::unique_ptr<detail::ParkedBase<>> next;
  {
    std::lock_guard lk(mu_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next->complete();
}

}  // namespace va
