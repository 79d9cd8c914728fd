#pragma once
// Bringing one dataset up to date within a refresh pass: the product's data server first (through
// the manifest the pass has read), the community data service when the server cannot serve it,
// each success stored in the data cache and the dataset's slot, each failure advancing the
// dataset's own retry deadline.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>

#include "data/relay.hpp"
#include "data/service.hpp"
#include "data/upstream.hpp"

namespace va {

// The pass's manifest step: the manifest, the code it failed with, or nothing asked because the
// data server is resting.
struct ManifestLoaded {
  Manifest manifest;
};
struct ManifestFailed {
  std::string code;
};
struct ManifestUnavailable {};
using RelayManifestState = std::variant<ManifestLoaded, ManifestFailed, ManifestUnavailable>;

struct OutcomeNotModified {
  uint64_t fetched_at_ms = 0;
  DataSource source = DataSource::Relay;
};
struct OutcomeUpdated {
  SharedDataset dataset;
  std::string body;
  std::string etag;
  uint64_t fetched_at_ms = 0;
  DataSource source = DataSource::Relay;
};
using RefreshOutcome = std::variant<OutcomeNotModified, OutcomeUpdated>;

// True when the dataset's content changed in a way the pages must hear about. Never fails.
asio::awaitable<bool> refresh_dataset(DataService& svc, const RelayManifestState& manifest, PassMemo& memo,
                                      DatasetId id);

// Writes the outcome to the cache and the slot; true when the slot's content changed.
bool store_refresh_outcome(DataService& svc, const DatasetId& id, RefreshOutcome outcome);

}  // namespace va
