/*
 * Keeps a failure count, rest deadline and last probe time per network source in the data store,
 * and decides from them whether a request may go out. Callers ask source_available before a
 * request and report its outcome with record_source_failure or record_source_success. Every read
 * and change of a health record happens inside with_store, and logging happens after the lock is
 * released.
 */
#include "data/source_health.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "lib/log.hpp"

namespace va {

namespace {

// A rest ending more than an hour ahead is treated as over, so a clock set back cannot silence a
// source for long.
constexpr uint64_t kMaxRestAheadMs = 3'600'000;
constexpr uint64_t kProbeSpacingMs = 300'000;

SourceHealth& record_of(DataStore& s, DataSourceId source) {
  return source == DataSourceId::Relay ? s.relay_health : s.upstream_health;
}

}  // namespace

std::string_view source_label(DataSourceId source) {
  return source == DataSourceId::Relay ? "veri rölesi" : "topluluk veri servisi";
}

// Example: failures 3 and r 0.5 give base 60,000 << 2 = 240,000 and factor 1.0, so 240,000 ms;
// from the sixth failure on, the base stays at 1,800,000. A count of 0 is treated as 1.
uint64_t backoff_delay_ms(uint32_t failures, double r) {
  const uint32_t n = std::max<uint32_t>(failures, 1);
  const uint32_t shift = std::min<uint32_t>(n - 1, 5);
  const uint64_t base = std::min<uint64_t>(60'000ull << shift, 1'800'000);
  const double factor = std::isnan(r) ? 1.0 : std::clamp(r, 0.0, 1.0) * 0.4 + 0.8;
  const double delay = std::round(static_cast<double>(base) * factor);
  if (delay <= 0) return 0;
  if (delay >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(delay);
}

bool source_available(DataService& svc, DataSourceId source) {
  const uint64_t now = svc.now_ms();
  return svc.with_store([&](DataStore& s) {
    SourceHealth& h = record_of(s, source);
    if (!h.down_until_ms) return true;
    if (now < *h.down_until_ms && *h.down_until_ms - now <= kMaxRestAheadMs) return false;
    // The rest is over (or lies implausibly far ahead after the clock went back): one probe per
    // spacing interval.
    if (h.probe_at_ms && *h.probe_at_ms <= now && now < saturating_add(*h.probe_at_ms, kProbeSpacingMs)) {
      return false;
    }
    // Recording the probe time holds back other callers for the next five minutes; a probe time
    // lying in the future does not hold anyone back.
    h.probe_at_ms = now;
    return true;
  });
}

void record_source_failure(DataService& svc, DataSourceId source) {
  const uint64_t now = svc.now_ms();
  // The random draw happens before the store lock is taken.
  const double r = svc.next_random_unit();
  struct Change {
    bool rested = false;
    bool was_down = false;
    uint64_t down_until = 0;
  };
  const Change c = svc.with_store([&](DataStore& s) {
    SourceHealth& h = record_of(s, source);
    Change out;
    out.was_down = h.down_until_ms.has_value();
    // Saturates at UINT32_MAX instead of wrapping.
    if (h.failures < UINT32_MAX) ++h.failures;
    // Clearing the probe lets the first call after the new rest probe at once.
    h.probe_at_ms.reset();
    // The first two failures are only counted; the third and every later one sets a fresh rest
    // counted from now.
    if (h.failures >= 3) {
      h.down_until_ms = saturating_add(now, backoff_delay_ms(h.failures, r));
      out.rested = true;
      out.down_until = *h.down_until_ms;
    }
    return out;
  });
  // Written once when the source goes to rest, not for failed probes that prolong it.
  if (c.rested && !c.was_down && c.down_until - now <= kMaxRestAheadMs) {
    log_warn(std::string(source_label(source)) + " ardışık hatalar yüzünden bir süre sorulmayacak");
  }
}

void record_source_success(DataService& svc, DataSourceId source) {
  const uint32_t old = svc.with_store([&](DataStore& s) {
    SourceHealth& h = record_of(s, source);
    const uint32_t f = h.failures;
    h.failures = 0;
    h.down_until_ms.reset();
    h.probe_at_ms.reset();
    return f;
  });
  // Recovery is logged only if the source had reached the resting threshold.
  if (old >= 3) log_info(std::string(source_label(source)) + " yeniden yanıt veriyor");
}

}  // namespace va
