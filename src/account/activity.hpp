#pragma once
// Activity events: small facts of what the player did (raids started and ended, maps visited,
// positions, the program opened, price tips shown), derived from the live game state as it is
// published and kept in one bounded queue until the account task uploads them in batches. They
// are collected whether or not anybody is signed in; nothing of them is stored on disk.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "state/snapshot.hpp"
#include "state/worker.hpp"

namespace va::account {

inline constexpr size_t kActivityQueueLimit = 500;
inline constexpr uint64_t kMaxRaidMs = 5400000;

struct ActivityEvent {
  std::string id;    // random UUID v4, lower-case
  std::string kind;  // raid_started, map_visited, raid_ended, position, app_opened, pricetip_used
  std::string at;    // RFC 3339 in whole seconds, "Z"
  std::optional<std::string> mode;  // "pvp" or "pve"
  std::optional<std::string> map;
  nlohmann::json data;  // an object; its keys in ascending byte order

  // The upload form: at, client_event_id, data, game_mode, kind, map_id (ascending byte order).
  nlohmann::json wire() const;
};

// The memory of the raid being followed.
struct RaidTracker {
  struct Raid {
    std::string map;
    std::string mode;
    uint64_t raid_start_ms = 0;
  };
  // The receive time and the number of the last fix that gave a "position" event. The number
  // tells fixes apart that arrived within one millisecond.
  std::optional<uint64_t> last_fix_ms;
  std::optional<uint64_t> last_fix_seq;
  std::optional<Raid> raid;
};

// The one shared activity object: three members, each behind its own lock, never two held at
// once. It is the live state's activity feed.
class ActivityQueue final : public ActivityFeed {
 public:
  void on_snapshot(const StateSnapshot& snapshot, int64_t now_ms) override;
  void add_price_tip_use() override;

  std::mutex pricetip_mu;
  uint64_t pricetip_uses = 0;
  std::mutex tracker_mu;
  RaidTracker tracker;
  std::mutex queue_mu;
  std::deque<ActivityEvent> queue;
};

// A valid map identifier: 1 to 40 bytes of "a"-"z", "0"-"9" and "-".
bool is_valid_map_id(const std::string& id);

// The events of one published state, in the order raid_ended or raid_started and map_visited,
// then position; updates the tracker (its lock held by the caller).
std::vector<ActivityEvent> derive_activity_events(RaidTracker& tracker, const StateSnapshot& snapshot,
                                                  int64_t now_ms);

void push_activity_events(ActivityQueue& q, std::vector<ActivityEvent> events);
std::vector<ActivityEvent> take_activity_batch(ActivityQueue& q, size_t limit);
// Puts a batch taken earlier back at the front in its order, then keeps the newest 500.
void requeue_activity_batch(ActivityQueue& q, std::vector<ActivityEvent> batch);
uint64_t take_pricetip_uses(ActivityQueue& q);

ActivityEvent new_activity_event(std::string kind, int64_t at_ms, std::optional<std::string> mode,
                                 std::optional<std::string> map, nlohmann::json data);

// "YYYY-MM-DDTHH:MM:SSZ" of the whole second of `ms` (0 before 1970).
std::string activity_time_text(int64_t ms);

}  // namespace va::account
