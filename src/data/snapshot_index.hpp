#pragma once
// The installation's data snapshot: one JSON file per dataset in the resource folder's "data"
// folder, listed by snapshot.json. Read once at start-up; a missing or broken index only means
// the data service starts without snapshot datasets.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/result.hpp"

namespace va {

struct SnapshotEntry {
  std::string file;           // name inside the data folder
  int64_t fetched_at_ms = 0;  // never negative
  bool operator==(const SnapshotEntry&) const = default;
};

struct SnapshotIndex {
  std::filesystem::path folder;                  // empty when there is no usable index
  std::map<std::string, SnapshotEntry> entries;  // only entries that passed every check
};

// One member of "datasets" as written in the file.
struct IndexEntry {
  std::string path;
  std::optional<std::string> fetched_at;
};

// Reads the "datasets" object (key text to entry, an entry also accepted as [path, fetched_at]).
// Any shape error fails the whole index with the code "invalid_index".
Result<std::map<std::string, IndexEntry>> read_index_datasets(const nlohmann::json& datasets);

// Reads and checks <resource_dir>/data/snapshot.json; never fails, logs what it skips.
SnapshotIndex load_snapshot_index(const std::optional<std::filesystem::path>& resource_dir);

}  // namespace va
