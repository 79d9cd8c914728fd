#pragma once
// Wall-clock time in whole milliseconds since 1970-01-01 UTC; a clock before 1970 gives 0.
// Components that need time take a Clock so tests can drive it.
#include <atomic>
#include <cstdint>

namespace va {

int64_t system_now_ms();

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t now_ms() const = 0;
};

class SystemClock final : public Clock {
 public:
  int64_t now_ms() const override { return system_now_ms(); }
  static const SystemClock& instance();
};

class FakeClock final : public Clock {
 public:
  explicit FakeClock(int64_t start = 0) : now_(start) {}
  int64_t now_ms() const override { return now_.load(); }
  void set(int64_t v) { now_.store(v); }
  void advance(int64_t d) { now_.fetch_add(d); }

 private:
  std::atomic<int64_t> now_;
};

}  // namespace va
