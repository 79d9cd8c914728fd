// Activity events derived from the published live states, their wire form, and the bounded queue.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "account/activity.hpp"

namespace va::account {
namespace {

using json = nlohmann::json;

// Every snapshot time, fix time and expected event time below is an offset from this millisecond
// instant, so the expected "at" strings follow from it.
constexpr int64_t kNow = 1767225600000;  // 2026-01-01T00:00:00Z

// Sets only phase, map and mode; pve defaults to false, which events report as "pvp", and
// std::nullopt stands for a mode not yet known.
StateSnapshot state(RaidPhase phase, std::optional<std::string> map, std::optional<bool> pve = false) {
  StateSnapshot s;
  s.phase = phase;
  s.map_id = std::move(map);
  s.pve = pve;
  return s;
}

// The seq is what tells two fixes apart, and received_at_ms dates the position event; outside
// marks the fix as beyond the map bounds, and floor is always "ground".
StateSnapshot with_fix(StateSnapshot s, uint64_t seq, uint64_t received, double x = 1, double y = 2,
                       bool outside = false) {
  PositionFix f;
  f.seq = seq;
  f.received_at_ms = received;
  f.map_x = x;
  f.map_y = y;
  f.outside_bounds = outside;
  f.floor = "ground";
  s.last_fix = f;
  return s;
}

// "kind" plus its data, mode and map, as one line per event.
std::vector<std::string> describe(const std::vector<ActivityEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    // A missing mode or map prints as "-" so an expected line can show it; data is dumped with
    // sorted keys, which fixes the order floor, x, y, zone.
    out.push_back(e.kind + " " + e.at + " " + e.mode.value_or("-") + " " + e.map.value_or("-") + " " + e.data.dump());
  }
  return out;
}

TEST(ActivityDerive, SnapshotsInOrder) {
  struct Step {
    StateSnapshot snapshot;
    int64_t now;
    std::vector<std::string> expected;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // The raid starts 120,000 ms before kNow; each variant changes one field: an unknown mode, a
  // start 5 s ahead of now, a start 5,400,001 ms back (one millisecond over 90 minutes), or pve.
  StateSnapshot menu = state(RaidPhase::Menu, "customs");
  StateSnapshot raid = state(RaidPhase::InRaid, "customs");
  raid.raid_started_at_ms = kNow - 120000;
  StateSnapshot raid_pve_unknown = raid;
  raid_pve_unknown.pve = std::nullopt;
  StateSnapshot raid_ahead = raid;
  raid_ahead.raid_started_at_ms = kNow + 5000;
  StateSnapshot raid_too_old = raid;
  raid_too_old.raid_started_at_ms = kNow - 5400001;
  StateSnapshot raid_pve = raid;
  raid_pve.pve = true;

  // In the first case kNow - 10 ms is dated one second before kNow because times keep whole
  // seconds; in the raid case an end at start + 5,400,000 ms gives 5,400,000 / 60,000 = 90
  // minutes, and the move to "woods" inside the raid gives no second map_visited.
  const Case cases[] = {
      {"two fixes in one millisecond are two events; one fix published twice is one",
       {{with_fix(menu, 1, kNow - 10), kNow, {R"(position 2025-12-31T23:59:59Z pvp customs {"floor":"ground","x":1.0,"y":2.0,"zone":null})"}},
        {with_fix(menu, 2, kNow - 10, 3, 4), kNow, {R"(position 2025-12-31T23:59:59Z pvp customs {"floor":"ground","x":3.0,"y":4.0,"zone":null})"}},
        {with_fix(menu, 2, kNow - 10, 3, 4), kNow + 1000, {}}}},
      {"a fix outside the bounds gives nothing; the next inside is reported",
       {{with_fix(menu, 1, kNow, 1, 2, true), kNow, {}},
        {with_fix(menu, 1, kNow, 1, 2, true), kNow, {}},
        {with_fix(menu, 2, kNow + 2000), kNow + 2000, {R"(position 2026-01-01T00:00:02Z pvp customs {"floor":"ground","x":1.0,"y":2.0,"zone":null})"}}}},
      {"one decimal, halves away from zero; a fix received after now is dated now",
       {{with_fix(menu, 1, kNow + 9000, 12.25, -0.25), kNow, {R"(position 2026-01-01T00:00:00Z pvp customs {"floor":"ground","x":12.3,"y":-0.3,"zone":null})"}},
        {with_fix(menu, 2, kNow, 7.04, NAN), kNow, {R"(position 2026-01-01T00:00:00Z pvp customs {"floor":"ground","x":7.0,"y":null,"zone":null})"}}}},
      {"raid start, map, end after 90 minutes",
       {{raid, kNow, {"raid_started 2025-12-31T23:58:00Z pvp customs {}", "map_visited 2025-12-31T23:58:00Z pvp customs {}"}},
        {state(RaidPhase::InRaid, "woods"), kNow + 1000, {}},
        {menu, kNow - 120000 + 5400000, {R"(raid_ended 2026-01-01T01:28:00Z pvp customs {"minutes":90})"}},
        {menu, kNow + 6000000, {}}}},
      {"a raid ended after 59,999 ms lasted 0 minutes",
       {{raid, kNow, {"raid_started 2025-12-31T23:58:00Z pvp customs {}", "map_visited 2025-12-31T23:58:00Z pvp customs {}"}},
        {state(RaidPhase::Matching, std::nullopt), kNow - 120000 + 59999, {R"(raid_ended 2025-12-31T23:58:59Z pvp customs {"minutes":0})"}}}},
      {"a start over 90 minutes ago is followed silently and ends silently",
       {{raid_too_old, kNow, {}}, {raid, kNow, {}}, {menu, kNow, {}}}},
      {"a start ahead of now counts as now",
       {{raid_ahead, kNow, {"raid_started 2026-01-01T00:00:00Z pvp customs {}", "map_visited 2026-01-01T00:00:00Z pvp customs {}"}}}},
      {"unknown mode first, then known: the start keeps the earlier time",
       {{raid_pve_unknown, kNow, {}},
        {raid_pve, kNow + 30000, {"raid_started 2025-12-31T23:58:00Z pve customs {}", "map_visited 2025-12-31T23:58:00Z pve customs {}"}}}},
      {"a map id that is not valid starts no raid and gives no position",
       {{with_fix(state(RaidPhase::InRaid, "Map_1"), 1, kNow), kNow, {}},
        {with_fix(state(RaidPhase::InRaid, std::string(41, 'a')), 2, kNow), kNow, {}},
        {with_fix(state(RaidPhase::Menu, "map_1"), 3, kNow), kNow, {}}}},
      {"a position without a known mode has none",
       {{with_fix(state(RaidPhase::Menu, "customs", std::nullopt), 1, kNow), kNow, {R"(position 2026-01-01T00:00:00Z - customs {"floor":"ground","x":1.0,"y":2.0,"zone":null})"}}}},
  };
  for (const auto& c : cases) {
    // A fresh tracker per case, shared by that case's steps, so each step sees what the earlier
    // ones recorded; the step number in the message points at the failing snapshot.
    RaidTracker tracker;
    int step = 0;
    for (const auto& s : c.steps) {
      EXPECT_EQ(describe(derive_activity_events(tracker, s.snapshot, s.now)), s.expected) << c.name << ", step " << step;
      ++step;
    }
  }
}

TEST(ActivityDerive, FixOutsideTheBoundsLeavesTheTrackerAlone) {
  RaidTracker tracker;
  derive_activity_events(tracker, with_fix(state(RaidPhase::Menu, "customs"), 1, 100), kNow);
  derive_activity_events(tracker, with_fix(state(RaidPhase::Menu, "customs"), 2, 200, 0, 0, true), kNow);
  // The outside fix at 200 ms must not move last_fix_ms off the 100 ms of the inside fix before
  // it.
  EXPECT_EQ(tracker.last_fix_ms, 100u);
}

TEST(ActivityEvent, WireFormAndIdentifiers) {
  // At kNow + 999 ms the event is dated kNow, since times keep whole seconds; data keys given out
  // of order come back sorted.
  auto e = new_activity_event("position", kNow + 999, "pvp", "customs",
                              json{{"zone", nullptr}, {"y", -0.3}, {"x", 12.3}, {"floor", nullptr}});
  json wire = e.wire();
  // client_event_id is random per event, so it is overwritten before the whole wire text is
  // compared.
  wire["client_event_id"] = "id";
  EXPECT_EQ(wire.dump(),
            R"({"at":"2026-01-01T00:00:00Z","client_event_id":"id","data":{"floor":null,"x":12.3,"y":-0.3,"zone":null},)"
            R"("game_mode":"pvp","kind":"position","map_id":"customs"})");
  // A negative time is dated at the epoch, and an absent mode or map reads as null in the wire
  // form.
  auto opened = new_activity_event("app_opened", -5, std::nullopt, std::nullopt, json::object());
  EXPECT_EQ(opened.at, "1970-01-01T00:00:00Z");
  EXPECT_EQ(opened.wire()["game_mode"], nullptr);
  EXPECT_EQ(opened.wire()["map_id"], nullptr);

  std::set<std::string> ids;
  // Each of 200 ids must have the version-4 UUID layout: 36 characters, hyphens at 8, 13, 18 and
  // 23, '4' at 14, one of 8, 9, a or b at 19, lowercase hex only; the set then shows all 200 are
  // distinct.
  for (int i = 0; i < 200; ++i) {
    std::string id = new_activity_event("app_opened", kNow, std::nullopt, std::nullopt, json::object()).id;
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    for (size_t k : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[k], '-') << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 200u);
}

// Tags each event with its number n in data so numbers() can read the queue's order back.
std::vector<ActivityEvent> numbered(int from, int count) {
  std::vector<ActivityEvent> out;
  for (int i = from; i < from + count; ++i) {
    out.push_back(new_activity_event("position", kNow, std::nullopt, std::nullopt, json{{"n", i}}));
  }
  return out;
}

std::vector<int> numbers(const ActivityQueue& q) {
  std::vector<int> out;
  for (const auto& e : q.queue) out.push_back(e.data["n"].get<int>());
  return out;
}

TEST(ActivityQueueOps, BoundedAtFiveHundredOldestDroppedFirst) {
  ActivityQueue q;
  push_activity_events(q, numbered(0, 500));
  // 503 events against a bound of 500: the three oldest, 0 to 2, are dropped, leaving 3 to 502 in
  // order.
  push_activity_events(q, numbered(500, 3));
  auto n = numbers(q);
  ASSERT_EQ(n.size(), 500u);
  EXPECT_EQ(n.front(), 3);
  EXPECT_EQ(n.back(), 502);

  // A batch of 200 comes back in front of 350 newer events: the newest 500 stay, so the 50
  // oldest of the batch go.
  ActivityQueue r;
  push_activity_events(r, numbered(0, 250));
  auto batch = take_activity_batch(r, 200);
  ASSERT_EQ(batch.size(), 200u);
  EXPECT_EQ(batch.front().data["n"], 0);
  EXPECT_EQ(r.queue.size(), 50u);
  // Trace: 250 queued and 200 taken (0 to 199) leaves 50 to 249; these 300 make 350; the batch in
  // front makes 550, and keeping the newest 500 leaves 50 to 199 at positions 0 to 149, then 200
  // to 249, then 1000 to 1299.
  push_activity_events(r, numbered(1000, 300));
  requeue_activity_batch(r, std::move(batch));
  n = numbers(r);
  ASSERT_EQ(n.size(), 500u);
  EXPECT_EQ(n[0], 50);
  EXPECT_EQ(n[149], 199);
  EXPECT_EQ(n[150], 200);
  EXPECT_EQ(n.back(), 1299);
  // A take larger than the queue returns all 500 it holds, and a take from the emptied queue
  // returns nothing.
  EXPECT_EQ(take_activity_batch(r, 1000).size(), 500u);
  EXPECT_TRUE(take_activity_batch(r, 200).empty());
}

TEST(ActivityQueueOps, FeedQueuesSnapshotsAndCountsPriceTips) {
  ActivityQueue q;
  // Driven through the ActivityFeed interface; the same snapshot twice queues one position because
  // its fix seq repeats, and taking the price-tip count resets it to zero.
  ActivityFeed& feed = q;
  feed.on_snapshot(with_fix(state(RaidPhase::Menu, "customs"), 1, kNow), kNow);
  feed.on_snapshot(with_fix(state(RaidPhase::Menu, "customs"), 1, kNow), kNow);
  EXPECT_EQ(q.queue.size(), 1u);
  feed.add_price_tip_use();
  feed.add_price_tip_use();
  EXPECT_EQ(take_pricetip_uses(q), 2u);
  EXPECT_EQ(take_pricetip_uses(q), 0u);
}

}  // namespace
}  // namespace va::account
