/*
 * Turns each published game state into activity events and holds them in the bounded queue that
 * uploads drain. on_snapshot runs derive_activity_events under the tracker lock. That function
 * compares the state with the RaidTracker to emit a raid end, a raid start with its map visit, and
 * new position fixes. The result is then pushed under the queue lock. The uploader takes batches
 * from the front and puts a failed batch back with requeue_activity_batch, while price-tip uses
 * are a separate counter that take_pricetip_uses reads and resets.
 */
#include "account/activity.hpp"

#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace va::account {

using json = nlohmann::json;

// An absent mode or map is written as JSON null rather than left out, so every uploaded object
// carries all six keys.
json ActivityEvent::wire() const {
  json o = json::object();
  o["at"] = at;
  o["client_event_id"] = id;
  o["data"] = data;
  o["game_mode"] = mode ? json(*mode) : json(nullptr);
  o["kind"] = kind;
  o["map_id"] = map ? json(*map) : json(nullptr);
  return o;
}

bool is_valid_map_id(const std::string& id) {
  if (id.empty() || id.size() > 40) return false;
  return std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::string activity_time_text(int64_t ms) {
  // Negative times clamp to the epoch and milliseconds are truncated, so 1999 ms gives
  // 1970-01-01T00:00:01Z; gmtime_r fills the local tm instead of shared static storage.
  std::time_t secs = static_cast<std::time_t>(std::max<int64_t>(0, ms) / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

ActivityEvent new_activity_event(std::string kind, int64_t at_ms, std::optional<std::string> mode,
                                 std::optional<std::string> map, json data) {
  static const bool sodium_ready = sodium_init() >= 0;
  (void)sodium_ready;
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  // Sets the version nibble to 4 and the two variant bits to 10, which makes the 16 random bytes a
  // version 4 UUID.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string id;
  id.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
    id.push_back(hex[b[i] >> 4]);
    id.push_back(hex[b[i] & 0xf]);
  }
  ActivityEvent e;
  e.id = std::move(id);
  e.kind = std::move(kind);
  e.at = activity_time_text(at_ms);
  e.mode = std::move(mode);
  e.map = std::move(map);
  e.data = std::move(data);
  return e;
}

namespace {

std::optional<std::string> mode_of(const StateSnapshot& s) {
  if (!s.pve) return std::nullopt;
  return std::string(*s.pve ? "pve" : "pvp");
}

// One decimal, halves away from zero; null when not a finite number.
json one_decimal(double v) {
  // Rounds at the tenth with std::round: 2.25 becomes 22.5, then 23, then 2.3, and -2.25 becomes
  // -2.3; NaN or infinite input stays non-finite and is returned as null.
  double r = std::round(v * 10.0) / 10.0;
  if (!std::isfinite(r)) return nullptr;
  return r;
}

}  // namespace

std::vector<ActivityEvent> derive_activity_events(RaidTracker& tracker, const StateSnapshot& s, int64_t now_ms) {
  std::vector<ActivityEvent> out;
  uint64_t now = now_ms < 0 ? 0 : static_cast<uint64_t>(now_ms);

  // 1. A raid ends with the first state that is not in a raid.
  if (s.phase != RaidPhase::InRaid && tracker.raid) {
    RaidTracker::Raid raid = std::move(*tracker.raid);
    tracker.raid.reset();
    // A start time later than now counts as zero length; minutes are whole and truncated, so
    // 125000 ms gives 2.
    uint64_t d = raid.raid_start_ms > now ? 0 : now - raid.raid_start_ms;
    // A raid longer than kMaxRaidMs (90 minutes) is forgotten without a raid_ended event; the
    // tracker was already cleared above in either case.
    if (d <= kMaxRaidMs) {
      out.push_back(new_activity_event("raid_ended", now_ms, raid.mode, raid.map,
                                       json{{"minutes", d / 60000}}));
    }
  }

  // 2. A raid starts being followed once its map and game mode are known.
  auto mode = mode_of(s);
  if (s.phase == RaidPhase::InRaid && !tracker.raid && s.map_id && is_valid_map_id(*s.map_id) && mode) {
    uint64_t start = s.raid_started_at_ms && *s.raid_started_at_ms < now ? *s.raid_started_at_ms : now;
    // A start that is too old emits nothing, yet the tracker below still records the raid, so
    // later in-raid states emit no start and its end is dropped by the same limit.
    if (now - start <= kMaxRaidMs) {
      int64_t at = static_cast<int64_t>(start);
      out.push_back(new_activity_event("raid_started", at, mode, s.map_id, json::object()));
      out.push_back(new_activity_event("map_visited", at, mode, s.map_id, json::object()));
    }
    tracker.raid = RaidTracker::Raid{*s.map_id, *mode, start};
  }

  // 3. A position, in every phase, once per fix.
  if (s.map_id && is_valid_map_id(*s.map_id) && s.last_fix) {
    const PositionFix& fix = *s.last_fix;
    // A fix counts as already reported only when both its number and its receive time match the
    // last one used.
    bool seen = tracker.last_fix_seq && *tracker.last_fix_seq == fix.seq && tracker.last_fix_ms &&
                *tracker.last_fix_ms == fix.received_at_ms;
    // Out-of-bounds fixes are skipped without being recorded, so they never mark a fix as seen.
    if (!seen && !fix.outside_bounds) {
      tracker.last_fix_ms = fix.received_at_ms;
      tracker.last_fix_seq = fix.seq;
      int64_t at = static_cast<int64_t>(std::min<uint64_t>(fix.received_at_ms, now));
      json data = {{"floor", fix.floor ? json(*fix.floor) : json(nullptr)},
                   {"x", one_decimal(fix.map_x)},
                   {"y", one_decimal(fix.map_y)},
                   {"zone", nullptr}};
      out.push_back(new_activity_event("position", at, mode, s.map_id, std::move(data)));
    }
  }
  return out;
}

void push_activity_events(ActivityQueue& q, std::vector<ActivityEvent> events) {
  if (events.empty()) return;
  std::lock_guard lk(q.queue_mu);
  for (auto& e : events) {
    // When the queue is full, the oldest event is dropped for each new one, holding the size at
    // kActivityQueueLimit.
    if (q.queue.size() >= kActivityQueueLimit) q.queue.pop_front();
    q.queue.push_back(std::move(e));
  }
}

std::vector<ActivityEvent> take_activity_batch(ActivityQueue& q, size_t limit) {
  std::lock_guard lk(q.queue_mu);
  size_t n = std::min(limit, q.queue.size());
  std::vector<ActivityEvent> out(std::make_move_iterator(q.queue.begin()),
                                 std::make_move_iterator(q.queue.begin() + static_cast<std::ptrdiff_t>(n)));
  q.queue.erase(q.queue.begin(), q.queue.begin() + static_cast<std::ptrdiff_t>(n));
  return out;
}

void requeue_activity_batch(ActivityQueue& q, std::vector<ActivityEvent> batch) {
  std::lock_guard lk(q.queue_mu);
  // Requeued events go ahead of anything pushed meanwhile; trimming from the front then drops the
  // oldest, which can be the requeued events themselves.
  q.queue.insert(q.queue.begin(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
  while (q.queue.size() > kActivityQueueLimit) q.queue.pop_front();
}

uint64_t take_pricetip_uses(ActivityQueue& q) {
  std::lock_guard lk(q.pricetip_mu);
  return std::exchange(q.pricetip_uses, 0);
}

void ActivityQueue::on_snapshot(const StateSnapshot& snapshot, int64_t now_ms) {
  std::vector<ActivityEvent> events;
  {
    // The tracker lock is released before push_activity_events takes the queue lock, so the two
    // are never held together.
    std::lock_guard lk(tracker_mu);
    events = derive_activity_events(tracker, snapshot, now_ms < 0 ? 0 : now_ms);
  }
  push_activity_events(*this, std::move(events));
}

void ActivityQueue::add_price_tip_use() {
  std::lock_guard lk(pricetip_mu);
  ++pricetip_uses;
}

}  // namespace va::account
