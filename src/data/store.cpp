/*
 * Loads datasets into the store's slots and hands readers their values. load_dataset first looks
 * for an already loaded slot, then reads the cache row under the cache lock. It parses outside
 * every lock, trying the newer of cache row and snapshot file first and the other as fallback. It
 * stores the result under the store lock only if no one loaded the slot meanwhile. The typed
 * snapshot functions go through shared_snapshot, which marks the dataset wanted before loading,
 * and then copy the records.
 */
#include "data/store.hpp"

#include <fmt/format.h>

#include <fstream>
#include <iterator>

#include "data/reader.hpp"
#include "lib/log.hpp"

namespace va {

void mark_wanted(DataService& svc, const DatasetId& id) {
  const std::string key = dataset_key(id);
  const bool was_wanted = svc.with_store([&](DataStore& s) {
    // operator[] creates the slot when the key is new.
    auto& slot = s.slots[key];
    const bool old = slot.wanted;
    slot.wanted = true;
    return old;
  });
  // The wake happens outside the store lock, and only on the first want.
  if (!was_wanted) svc.wake_refresh();
}

std::optional<LoadedDataset> load_cached_dataset(DatasetKind kind, const std::string& key, const CacheRow& row) {
  auto parsed = parse_dataset(
      kind, std::string_view(reinterpret_cast<const char*>(row.body.data()), row.body.size()));
  if (!parsed) {
    log_warn(fmt::format("önbellekteki veri okunamadı: {} ({})", key, parse_error_word(parsed.error())));
    return std::nullopt;
  }
  LoadedDataset v;
  // The row's etag travels with the value.
  v.etag = row.etag;
  v.dataset = std::make_shared<const Dataset>(std::move(*parsed));
  v.fetched_at_ms = row.fetched_at_ms;
  // A value read from the cache is always "disk", whatever source its row records.
  v.source = DataSource::Disk;
  return v;
}

namespace {

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A failed read yields no value; an empty file yields an empty text, which parse_dataset then
  // judges.
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<LoadedDataset> load_snapshot_dataset(const DataService& svc, DatasetKind kind, const std::string& key,
                                                   int64_t fetched_at_ms) {
  auto it = svc.snapshot.entries.find(key);
  // A key missing from the snapshot index has no snapshot value.
  if (it == svc.snapshot.entries.end()) return std::nullopt;
  // A listed file that is missing or unreadable is simply no value.
  auto bytes = read_whole_file(svc.snapshot.folder / it->second.file);
  if (!bytes) return std::nullopt;
  auto parsed = parse_dataset(kind, *bytes);
  if (!parsed) {
    log_warn(fmt::format("paket içi veri okunamadı: {} ({})", key, parse_error_word(parsed.error())));
    return std::nullopt;
  }
  LoadedDataset v;
  v.dataset = std::make_shared<const Dataset>(std::move(*parsed));
  // Negative times are clamped to 0. A snapshot value carries no etag.
  v.fetched_at_ms = fetched_at_ms < 0 ? 0 : static_cast<uint64_t>(fetched_at_ms);
  v.source = DataSource::Bundled;
  return v;
}

std::optional<LoadedDataset> load_dataset(DataService& svc, const DatasetId& id) {
  const std::string key = dataset_key(id);

  // Already loaded: copy the value out and go.
  struct Early {
    bool loaded = false;
    std::optional<LoadedDataset> value;
  };
  Early early = svc.with_store([&](DataStore& s) {
    Early e;
    auto it = s.slots.find(key);
    if (it != s.slots.end() && it->second.loaded) {
      e.loaded = true;
      e.value = it->second.current;
    }
    return e;
  });
  // A loaded slot returns its value even when that value is empty; no second disk read is tried.
  if (early.loaded) return std::move(early.value);

  // The cache row, read under the cache lock and copied out; parsing happens afterwards.
  auto row_read = svc.with_cache([&](Database& db) { return read_cached_row(db, key); });
  std::optional<CacheRow> row;
  if (row_read) {
    row = std::move(*row_read);
  } else {
    // A cache error is logged and treated as no row, so the snapshot can still serve.
    log_cache_error(row_read.error());
  }

  const auto entry = svc.snapshot.entries.find(key);
  const bool has_entry = entry != svc.snapshot.entries.end();
  const int64_t entry_ms = has_entry ? entry->second.fetched_at_ms : 0;

  std::optional<LoadedDataset> result;
  if (!row) {
    result = load_snapshot_dataset(svc, id.kind, key, entry_ms);
  } else if (has_entry && static_cast<int64_t>(std::min<uint64_t>(row->fetched_at_ms, INT64_MAX)) < entry_ms) {
    result = load_snapshot_dataset(svc, id.kind, key, entry_ms);
    if (!result) result = load_cached_dataset(id.kind, key, *row);
  } else {
    // Equal times go to the cache.
    result = load_cached_dataset(id.kind, key, *row);
    if (!result) result = load_snapshot_dataset(svc, id.kind, key, entry_ms);
  }
  // True only when the value really came from the cache row, not from the snapshot fallback.
  const bool from_cache_row = row && result && result->source == DataSource::Disk;

  std::optional<LoadedDataset> discarded;
  auto out = svc.with_store([&](DataStore& s) {
    auto& slot = s.slots[key];
    if (!slot.loaded) {
      // The slot is marked loaded even when result is empty, so a failed load is not retried in
      // this process.
      slot.loaded = true;
      discarded = std::move(slot.current);
      slot.current = std::move(result);
      // Check time and fetch source are taken from the row only if nothing has set them already.
      if (!slot.last_check_ms && from_cache_row) slot.last_check_ms = row->checked_at_ms;
      if (!slot.last_fetch_source && from_cache_row) slot.last_fetch_source = row->source;
    } else {
      // A concurrent reader or a refresh stored a value meanwhile; it wins over this disk value.
      discarded = std::move(result);
    }
    return slot.current;
  });
  // The discarded value (and its records) is released here, outside the lock.
  discarded.reset();
  return out;
}

namespace {

template <class T>
std::optional<DatasetSnapshot<T>> snapshot_of(DataService& svc, const DatasetId& id) {
  // shared_snapshot marks the dataset wanted; it gives none if there is no value or the value
  // holds another record type.
  auto value = shared_snapshot<T>(svc, id);
  if (!value) return std::nullopt;
  const uint64_t now = svc.now_ms();
  DatasetSnapshot<T> snap;
  // Deep copy of the shared records, owned by the caller.
  snap.data = *value->data;
  snap.fetched_at_ms = value->fetched_at_ms;
  snap.source = value->source;
  // Freshness is rated against the clock reading taken after loading.
  snap.freshness = freshness_for(id.kind, value->fetched_at_ms, now);
  return snap;
}

}  // namespace

std::optional<DatasetSnapshot<Item>> items_snapshot(DataService& svc, Language lang) {
  return snapshot_of<Item>(svc, DatasetId::items(lang));
}

std::optional<DatasetSnapshot<ItemPrice>> prices_snapshot(DataService& svc, GameMode mode) {
  return snapshot_of<ItemPrice>(svc, DatasetId::prices(mode));
}

std::optional<DatasetSnapshot<Task>> tasks_snapshot(DataService& svc, Language lang, GameMode mode) {
  return snapshot_of<Task>(svc, DatasetId::tasks(lang, mode));
}

std::optional<DatasetSnapshot<HideoutStation>> hideout_snapshot(DataService& svc, Language lang) {
  return snapshot_of<HideoutStation>(svc, DatasetId::hideout(lang));
}

}  // namespace va
