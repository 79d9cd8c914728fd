#pragma once
// The in-memory side of the data service: readers mark their dataset wanted, the first read of a
// dataset in the process fills its slot from the data cache or the installation snapshot
// (whichever is newer), and every read gets a private copy of the records with their fetch time,
// source and freshness. Readers never fetch from the network.
#include <optional>
#include <string>
#include <vector>

#include "data/cache.hpp"
#include "data/catalogue.hpp"
#include "data/model.hpp"
#include "data/service.hpp"

namespace va {

template <class T>
struct DatasetSnapshot {
  std::vector<T> data;  // a deep copy owned by the caller
  uint64_t fetched_at_ms = 0;
  DataSource source = DataSource::Disk;
  Freshness freshness = Freshness::Fresh;  // never None
};

// Finds or creates the slot and marks it wanted; the first want of a key wakes the refresh once.
void mark_wanted(DataService& svc, const DatasetId& id);

// The slot's value (text fields copied, records shared), loading it from disk once per key and
// process.
std::optional<LoadedDataset> load_dataset(DataService& svc, const DatasetId& id);

std::optional<LoadedDataset> load_cached_dataset(DatasetKind kind, const std::string& key, const CacheRow& row);
std::optional<LoadedDataset> load_snapshot_dataset(const DataService& svc, DatasetKind kind, const std::string& key,
                                                   int64_t fetched_at_ms);

// The records of a slot's current value without a copy: the list stays alive as long as `keep`
// does, and never changes (a refresh replaces the value, it does not edit it). For readers on a
// hot path that only look at the records.
template <class T>
struct SharedSnapshot {
  SharedDataset keep;
  const std::vector<T>* data = nullptr;
  uint64_t fetched_at_ms = 0;
  DataSource source = DataSource::Disk;
};

// Marks the dataset wanted and loads it as a copy does; none when there is no value of type T.
template <class T>
std::optional<SharedSnapshot<T>> shared_snapshot(DataService& svc, const DatasetId& id) {
  mark_wanted(svc, id);
  auto value = load_dataset(svc, id);
  if (!value || !value->dataset) return std::nullopt;
  const auto* list = std::get_if<std::vector<T>>(value->dataset.get());
  if (!list) return std::nullopt;
  return SharedSnapshot<T>{std::move(value->dataset), list, value->fetched_at_ms, value->source};
}

std::optional<DatasetSnapshot<Item>> items_snapshot(DataService& svc, Language lang);
std::optional<DatasetSnapshot<ItemPrice>> prices_snapshot(DataService& svc, GameMode mode);
std::optional<DatasetSnapshot<Task>> tasks_snapshot(DataService& svc, Language lang, GameMode mode);
std::optional<DatasetSnapshot<HideoutStation>> hideout_snapshot(DataService& svc, Language lang);

}  // namespace va
