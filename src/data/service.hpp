#pragma once
// The game-data service: the one shared object of the data side, built once at start-up. The
// store (readers), the status list and the background refresh all work on it.
//
// Two plain locks guard it: the store lock (key map of dataset slots and the two source health
// records) and the cache lock (the data cache connection). They are never held together: whoever
// needs both copies what it needs out of the first, releases it and then takes the second. Only
// map lookups, flag updates and copies of small fields happen under the store lock; no file or
// database access, parsing or copying of record lists.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "data/catalogue.hpp"
#include "data/model.hpp"
#include "data/snapshot_index.hpp"
#include "lib/clock.hpp"
#include "lib/db.hpp"

namespace va {

// Sends the refresh side's requests; built by the start-up code around the shared HTTP client.
class HttpFetcher;

// The value a slot serves to readers.
struct LoadedDataset {
  std::optional<std::string> etag;  // validator of the content; none for snapshot values
  SharedDataset dataset;
  uint64_t fetched_at_ms = 0;
  DataSource source = DataSource::Disk;
};

// One per dataset key, created on first use and never removed. Every field is read and written
// only under the store lock.
struct DatasetSlot {
  std::optional<LoadedDataset> current;
  bool loaded = false;  // the first load from disk is done (or a refresh stored a value first)
  bool wanted = false;  // some reader asked for the dataset; only wanted datasets are refreshed
  bool forced = false;  // refresh on the next pass regardless of the schedule
  std::optional<uint64_t> retry_at_ms;
  uint32_t failures = 0;
  std::optional<uint64_t> last_check_ms;
  std::optional<uint64_t> upstream_tried_at_ms;
  std::optional<std::string> last_error;
  std::optional<DataSource> last_fetch_source;
};

// Circuit-breaker record of one network source; only in memory.
struct SourceHealth {
  std::optional<uint64_t> down_until_ms;
  std::optional<uint64_t> probe_at_ms;
  uint32_t failures = 0;
};

// What the store lock guards.
struct DataStore {
  SourceHealth relay_health;
  SourceHealth upstream_health;
  std::unordered_map<std::string, DatasetSlot> slots;
};

// xorshift64* over a 64-bit state that is never 0; uniform numbers in [0, 1) for the back-off
// jitter.
class RandomSource {
 public:
  explicit RandomSource(uint64_t seed_time_ms);
  double next_unit();
  double peek_unit() const;
  uint64_t state() const { return state_; }

 private:
  uint64_t state_;
};

class DataService {
 public:
  DataService(std::string relay_base, std::string upstream_base, std::string user_agent, SnapshotIndex snapshot,
              std::shared_ptr<HttpFetcher> fetcher, Database cache,
              std::shared_ptr<const Clock> clock = nullptr);
  DataService(const DataService&) = delete;
  DataService& operator=(const DataService&) = delete;

  const std::string relay_base;
  const std::string upstream_base;
  const std::string user_agent;
  // Read-only after start-up; read without a lock.
  const SnapshotIndex snapshot;
  const std::shared_ptr<HttpFetcher> fetcher;

  // The current time in milliseconds since 1970 for every freshness and schedule decision.
  uint64_t now_ms() const;
  double next_random_unit();

  // Runs `fn(DataStore&)` under the store lock.
  template <class F>
  auto with_store(F&& fn) {
    LockGuard guard(*this, store_mu_, kStore);
    return fn(store_);
  }
  // Runs `fn(Database&)` under the cache lock.
  template <class F>
  auto with_cache(F&& fn) {
    LockGuard guard(*this, cache_mu_, kCache);
    return fn(cache_);
  }

  // Closes the cache connection under its lock; later users find it closed.
  DbResult<void> close_cache();

  // Wakes the background refresh. The refresh task installs its wake-up when it starts; until
  // then a wake-up has nobody to reach and is dropped.
  void wake_refresh();
  void set_refresh_wake(std::function<void()> wake);

 private:
  enum Which { kStore = 1, kCache = 2 };
  // Holding both locks at once is a programming error that could deadlock the data side; it is
  // caught at the second lock instead.
  class LockGuard {
   public:
    LockGuard(DataService& s, std::mutex& mu, Which which);
    ~LockGuard();

   private:
    std::unique_lock<std::mutex> lock_;
    Which which_;
  };

  std::shared_ptr<const Clock> clock_;
  std::mutex random_mu_;
  RandomSource random_;
  std::mutex store_mu_;
  DataStore store_;
  std::mutex cache_mu_;
  Database cache_;
  std::mutex wake_mu_;
  std::function<void()> wake_;
};

// Builds the service at start-up; the clock is the system clock.
std::shared_ptr<DataService> new_data_service(std::string relay_base, std::string upstream_base,
                                              std::string user_agent, SnapshotIndex snapshot,
                                              std::shared_ptr<HttpFetcher> fetcher, Database cache);

}  // namespace va
