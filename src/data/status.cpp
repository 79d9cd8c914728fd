/*
 * Builds the per-dataset status rows and their JSON form. Cache fetch times are read first under
 * the cache lock. The store lock is then taken once to fill every row, from the in-memory slot or,
 * for slots not yet loaded, from the cache times and the snapshot index, so the two locks are
 * never held together.
 */
#include "data/status.hpp"

#include <unordered_map>

#include "data/cache.hpp"

namespace va {

std::vector<DatasetStatusView> dataset_status_list(DataService& svc) {
  const uint64_t now = svc.now_ms();

  // Cache times first, under the cache lock alone.
  std::unordered_map<std::string, uint64_t> cached;
  auto times = svc.with_cache([](Database& db) { return read_cache_times(db); });
  if (times) {
    for (auto& [key, ms] : *times) cached[key] = ms;
  } else {
    log_cache_error(times.error());
  }

  const auto ids = all_datasets();
  std::vector<DatasetStatusView> rows(ids.size());
  svc.with_store([&](DataStore& s) {
    for (size_t i = 0; i < ids.size(); ++i) {
      auto& row = rows[i];
      row.key = dataset_key(ids[i]);
      auto it = s.slots.find(row.key);
      const DatasetSlot* slot = it == s.slots.end() ? nullptr : &it->second;
      // A loaded slot without a value leaves source and fetched_at_ms empty.
      if (slot && slot->loaded) {
        if (slot->current) {
          row.source = slot->current->source;
          row.fetched_at_ms = slot->current->fetched_at_ms;
        }
      } else {
        // Not in memory yet: the newer of cache row and snapshot entry, as a first read would
        // choose it (equal times go to the cache).
        auto c = cached.find(row.key);
        auto e = svc.snapshot.entries.find(row.key);
        const bool has_row = c != cached.end();
        const bool has_entry = e != svc.snapshot.entries.end();
        // A snapshot time of zero or below counts as 0 ms.
        const uint64_t entry_ms = has_entry && e->second.fetched_at_ms > 0 ? static_cast<uint64_t>(e->second.fetched_at_ms) : 0;
        if (has_row && has_entry) {
          // Example: cache row 1,000 and snapshot entry 2,000 give 2,000 from Bundled; equal times
          // give Disk.
          row.fetched_at_ms = std::max(c->second, entry_ms);
          row.source = entry_ms > c->second ? DataSource::Bundled : DataSource::Disk;
        } else if (has_row) {
          row.fetched_at_ms = c->second;
          row.source = DataSource::Disk;
        } else if (has_entry) {
          row.fetched_at_ms = entry_ms;
          row.source = DataSource::Bundled;
        }
      }
      // No time means Freshness None; any time, zero included, is rated against now.
      row.freshness = row.fetched_at_ms ? freshness_for(ids[i].kind, *row.fetched_at_ms, now) : Freshness::None;
      // The last error is shown whether or not the slot is loaded.
      if (slot) row.last_error = slot->last_error;
    }
  });
  return rows;
}

nlohmann::ordered_json serialize_status_list(const std::vector<DatasetStatusView>& rows) {
  using oj = nlohmann::ordered_json;
  oj arr = oj::array();
  for (const auto& r : rows) {
    oj o = oj::object();
    o["key"] = r.key;
    // Absent values are written as JSON null, and ordered_json keeps the members in the order they
    // are set here.
    o["source"] = r.source ? oj(std::string(source_word(*r.source))) : oj(nullptr);
    o["fetched_at_ms"] = r.fetched_at_ms ? oj(*r.fetched_at_ms) : oj(nullptr);
    serialize_freshness_field(o, r.freshness);
    o["last_error"] = r.last_error ? oj(*r.last_error) : oj(nullptr);
    arr.push_back(std::move(o));
  }
  return arr;
}

}  // namespace va
