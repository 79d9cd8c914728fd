#pragma once
// The shared asynchronous runtime: an Asio io_context on a small pool of worker threads for
// tasks and timers, and a separate pool for blocking work (HTTP, SQLite, hashing, parsing), so a
// long job never stalls the tasks. Tasks are C++20 coroutines (asio::awaitable) or plain
// functions; an exception escaping either is recorded as a panic and ends only that task.
//
// Also here: the wake-up signal (one remembered wake-up, like a notify-one primitive) and an
// asynchronous lock whose waiters suspend instead of blocking a thread.
//
// A caution for task code built with g++ 12: a temporary inside a co_await expression that owns
// moved coroutine parameters (a lambda capturing them, say) can be destroyed twice. Build such a
// value as a named local first, then co_await it, and avoid "co_return co_await".
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>

namespace va {

// Turns an exception that escaped a task into a panic record (and a note on the error stream).
void report_task_panic(const std::string& name, std::exception_ptr ep);

class Runtime {
 public:
  explicit Runtime(size_t worker_threads = 2, size_t blocking_threads = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The process-wide runtime, created on first use and never torn down: the process ends with
  // its tasks still running, as every worker of the program does.
  static Runtime& shared();
  // The runtime whose worker or blocking thread calls this, else none.
  static Runtime* current();

  asio::io_context& io_context() { return io_; }
  asio::io_context::executor_type executor() { return io_.get_executor(); }
  asio::thread_pool& blocking_pool() { return blocking_; }

  // Starts a detached coroutine task. `task` is an awaitable or a callable returning one.
  template <class Task>
  void spawn(std::string name, Task&& task) {
    asio::co_spawn(io_, std::forward<Task>(task), [name = std::move(name)](std::exception_ptr ep) {
      if (ep) report_task_panic(name, ep);
    });
  }

  // Runs a plain function as a task on the worker threads.
  void post(std::string name, std::function<void()> fn);
  // Runs a plain function on the blocking pool, detached.
  void post_blocking(std::string name, std::function<void()> fn);

  // Runs `job` on the blocking pool and resumes the awaiting task with its result on the task's
  // own executor; an exception thrown by the job is rethrown in the task.
  template <class F>
  auto run_blocking(F job) -> asio::awaitable<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    auto ex = co_await asio::this_coro::executor;
    struct Outcome {
      std::exception_ptr error;
      std::conditional_t<std::is_void_v<R>, bool, std::optional<R>> value{};
    };
    // The initiation is a named value: g++ 12 mishandles temporaries that capture moved values
    // inside a co_await expression.
    auto init = [this, job = std::move(job), ex](auto handler) mutable {
          asio::post(blocking_, [job = std::move(job), handler = std::move(handler), ex]() mutable {
            Outcome o;
            try {
              if constexpr (std::is_void_v<R>) {
                job();
                o.value = true;
              } else {
                o.value.emplace(job());
              }
            } catch (...) {
              o.error = std::current_exception();
            }
            asio::post(ex, [handler = std::move(handler), o = std::move(o)]() mutable { handler(std::move(o)); });
          });
        };
    Outcome out = co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(Outcome)>(std::move(init),
                                                                                             asio::use_awaitable);
    if (out.error) std::rethrow_exception(out.error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*out.value);
  }

  // Runs a coroutine to completion from a plain thread (not a worker of this runtime) and gives
  // its result; an exception escaping the coroutine is rethrown here. For start-up code and tests.
  template <class T>
  T block_on(asio::awaitable<T> task) {
    return asio::co_spawn(io_, std::move(task), asio::use_future).get();
  }

  // Stops the workers and joins every thread. The shared runtime is never stopped.
  void stop();

 private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
  bool stopped_ = false;
};

// Runs `job` on the blocking pool of the current runtime (the shared one when called elsewhere).
template <class F>
auto run_blocking(F job) {
  Runtime* rt = Runtime::current();
  return (rt ? *rt : Runtime::shared()).run_blocking(std::move(job));
}

// Suspends the calling task for `d` without holding a thread.
asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration d);

namespace detail {
// A parked waiter: a move-only completion handler behind a small virtual interface.
template <class... Args>
struct ParkedBase {
  virtual ~ParkedBase() = default;
  virtual void complete(Args... args) = 0;
};
template <class Handler, class... Args>
struct Parked final : ParkedBase<Args...> {
  explicit Parked(Handler h) : handler(std::move(h)) {}
  void complete(Args... args) override {
    auto ex = asio::get_associated_executor(handler);
    asio::post(ex, [h = std::move(handler), args...]() mutable { h(args...); });
  }
  Handler handler;
};
}  // namespace detail

// Wake-up signal with one remembered wake-up: notify_one wakes the longest-waiting task, or, when
// nobody waits, makes the next wait end at once. Several notifications while nobody waits count
// as one. Safe to notify from any thread.
class WakeSignal {
 public:
  void notify_one();
  // Completes with true when woken, false when `timeout` passed first.
  asio::awaitable<bool> wait_for(std::chrono::steady_clock::duration timeout);
  asio::awaitable<void> wait();

 private:
  struct Waiter {
    std::unique_ptr<detail::ParkedBase<bool>> parked;
    std::unique_ptr<asio::steady_timer> timer;
  };
  void complete(const std::shared_ptr<Waiter>& w, bool notified);

  std::mutex mu_;
  bool permit_ = false;
  std::list<std::shared_ptr<Waiter>> waiters_;
};

// Asynchronous lock with one holder at a time; waiting tasks queue in order and never block a
// thread. The guard releases the lock (handing it to the next waiter) when it goes out of scope.
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (m_) std::exchange(m_, nullptr)->unlock();
    }
    bool owns_lock() const { return m_ != nullptr; }

   private:
    AsyncMutex* m_ = nullptr;
  };

  asio::awaitable<Guard> lock();
  // Takes the lock only when it is free at once.
  std::optional<Guard> try_lock();

 private:
  void unlock();
  std::mutex mu_;
  bool locked_ = false;
  std::deque<std::unique_ptr<detail::ParkedBase<>>> waiters_;
};

}  // namespace va
