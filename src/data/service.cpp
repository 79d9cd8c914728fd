/*
 * Implements the service's locking, clock, random numbers and wake-up hook. A thread-local bit set
 * records which of the two locks the current thread holds. Any second lock taken on that thread
 * then stops the program instead of risking a deadlock. Clock readings before 1970 are clamped to
 * 0.
 */
#include "data/service.hpp"

#include "lib/panic.hpp"

namespace va {

namespace {
// Bit set of the Which values held by this thread.
thread_local int held_locks = 0;
}

RandomSource::RandomSource(uint64_t seed_time_ms) {
  // A time before 1970 arrives as 0 and gives the state 1; the state is never 0.
  state_ = seed_time_ms == 0 ? 1 : ((seed_time_ms * 0x9E3779B97F4A7C15ull) | 1);
}

namespace {
uint64_t xorshift(uint64_t x) {
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  return x;
}
double unit_of(uint64_t x) {
  // Mixes the state with the multiplier, keeps the top 53 bits and scales them into [0, 1).
  return static_cast<double>((x * 0x2545F4914F6CDD1Dull) >> 11) * (1.0 / 9007199254740992.0);
}
}  // namespace

double RandomSource::next_unit() {
  state_ = xorshift(state_);
  return unit_of(state_);
}

// The value next_unit would return next, without advancing the state.
double RandomSource::peek_unit() const { return unit_of(xorshift(state_)); }

DataService::LockGuard::LockGuard(DataService&, std::mutex& mu, Which which) : which_(which) {
  // Checked before locking, so taking the same lock twice on one thread is also fatal rather than
  // a self-deadlock.
  if (held_locks != 0) VA_FATAL("veri hizmeti: depo ve önbellek kilitleri birlikte tutulamaz");
  lock_ = std::unique_lock<std::mutex>(mu);
  held_locks |= which_;
}

// The bit is cleared in the body, before the unique_lock member unlocks.
DataService::LockGuard::~LockGuard() { held_locks &= ~which_; }

// Without a clock, the system clock singleton is wrapped with a no-op deleter so it is never
// deleted. clock_ is declared before random_, which lets the seed read it; swapping those members
// would read an empty pointer.
DataService::DataService(std::string relay, std::string upstream, std::string ua, SnapshotIndex snap,
                         std::shared_ptr<HttpFetcher> fetch, Database cache, std::shared_ptr<const Clock> clock)
    : relay_base(std::move(relay)),
      upstream_base(std::move(upstream)),
      user_agent(std::move(ua)),
      snapshot(std::move(snap)),
      fetcher(std::move(fetch)),
      clock_(clock ? std::move(clock)
                   : std::shared_ptr<const Clock>(&SystemClock::instance(), [](const Clock*) {})),
      random_(static_cast<uint64_t>(clock_->now_ms() < 0 ? 0 : clock_->now_ms())),
      cache_(std::move(cache)) {}

uint64_t DataService::now_ms() const {
  const int64_t t = clock_->now_ms();
  return t < 0 ? 0 : static_cast<uint64_t>(t);
}

DbResult<void> DataService::close_cache() {
  LockGuard guard(*this, cache_mu_, kCache);
  return cache_.close();
}

double DataService::next_random_unit() {
  std::lock_guard lk(random_mu_);
  return random_.next_unit();
}

// The hook is copied under wake_mu_ and called after it is released, so a hook that calls
// set_refresh_wake does not deadlock.
void DataService::wake_refresh() {
  std::function<void()> wake;
  {
    std::lock_guard lk(wake_mu_);
    wake = wake_;
  }
  if (wake) wake();
}

void DataService::set_refresh_wake(std::function<void()> wake) {
  std::lock_guard lk(wake_mu_);
  wake_ = std::move(wake);
}

std::shared_ptr<DataService> new_data_service(std::string relay_base, std::string upstream_base,
                                              std::string user_agent, SnapshotIndex snapshot,
                                              std::shared_ptr<HttpFetcher> fetcher, Database cache) {
  return std::make_shared<DataService>(std::move(relay_base), std::move(upstream_base), std::move(user_agent),
                                       std::move(snapshot), std::move(fetcher), std::move(cache));
}

}  // namespace va
