#pragma once
// Unbounded first-in first-out channel between threads: any number of senders, one receiver.
// A send never blocks; a send after the receiver is gone is dropped; a receive reports when every
// sender is gone and the queue is empty.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace va {

namespace detail {
template <class T>
struct ChannelCore {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<T> queue;
  size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

enum class RecvStatus { Ok, Timeout, Disconnected };

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) { attach(); }
  Sender(const Sender& o) : core_(o.core_) { attach(); }
  Sender(Sender&& o) noexcept : core_(std::move(o.core_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(core_, o.core_);
    return *this;
  }
  ~Sender() { detach(); }

  // Returns false when the receiver has ended (the message is dropped).
  bool send(T value) const {
    if (!core_) return false;
    {
      std::lock_guard lk(core_->mu);
      if (!core_->receiver_alive) return false;
      core_->queue.push_back(std::move(value));
    }
    core_->cv.notify_one();
    return true;
  }
  bool valid() const { return core_ != nullptr; }

 private:
  void attach() {
    if (!core_) return;
    std::lock_guard lk(core_->mu);
    ++core_->senders;
  }
  void detach() {
    if (!core_) return;
    {
      std::lock_guard lk(core_->mu);
      --core_->senders;
    }
    core_->cv.notify_all();
    core_.reset();
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& o) noexcept {
    close();
    core_ = std::move(o.core_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Waits without limit; none means every sender is gone.
  std::optional<T> recv() {
    std::unique_lock lk(core_->mu);
    core_->cv.wait(lk, [&] { return !core_->queue.empty() || core_->senders == 0; });
    return pop_locked();
  }

  // Waits at most `timeout`; `status` tells a time-out from a disconnect.
  std::optional<T> recv_for(std::chrono::milliseconds timeout, RecvStatus* status = nullptr) {
    std::unique_lock lk(core_->mu);
    bool ready = core_->cv.wait_for(lk, timeout, [&] { return !core_->queue.empty() || core_->senders == 0; });
    if (!ready) {
      if (status) *status = RecvStatus::Timeout;
      return std::nullopt;
    }
    auto v = pop_locked();
    if (status) *status = v ? RecvStatus::Ok : RecvStatus::Disconnected;
    return v;
  }

  std::optional<T> try_recv(RecvStatus* status = nullptr) {
    std::lock_guard lk(core_->mu);
    if (core_->queue.empty()) {
      if (status) *status = core_->senders == 0 ? RecvStatus::Disconnected : RecvStatus::Timeout;
      return std::nullopt;
    }
    if (status) *status = RecvStatus::Ok;
    return pop_locked();
  }

  bool valid() const { return core_ != nullptr; }

 private:
  std::optional<T> pop_locked() {
    if (core_->queue.empty()) return std::nullopt;
    T v = std::move(core_->queue.front());
    core_->queue.pop_front();
    return v;
  }
  void close() {
    if (!core_) return;
    std::lock_guard lk(core_->mu);
    core_->receiver_alive = false;
    core_->queue.clear();
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace va
