#pragma once
// The product's data server: its manifest (one checksummed entry per dataset), the key a dataset
// has in it, the address of an object, the entry's time and the check of a downloaded object.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "data/catalogue.hpp"
#include "data/model.hpp"
#include "lib/result.hpp"

namespace va {

struct ManifestEntry {
  std::string path;
  std::string sha256;
  std::string fetched_at;
  bool operator==(const ManifestEntry&) const = default;
};

struct Manifest {
  uint32_t schema_version = 1;
  std::map<std::string, ManifestEntry> datasets;  // manifest key to entry
};

// The manifest text as received: a Manifest, or "html_response", "manifest_invalid",
// "manifest_version".
tl::expected<Manifest, std::string> parse_relay_manifest(std::string_view text);

// Kind, then the game mode, then the language: tasks.regular.en, prices.pve, hideout.ru.
std::string manifest_key(const DatasetId& id);

// The entry's fetched_at in milliseconds since 1970, or "manifest_invalid" for a text that is not
// an RFC 3339 date-time at or after 1970.
tl::expected<uint64_t, std::string> manifest_entry_time(std::string_view fetched_at);

// True when the relay's entry is older than the value the program holds.
inline bool relay_behind(uint64_t entry_ms, uint64_t held_fetched_at_ms) { return entry_ms < held_fetched_at_ms; }

// The object's absolute address below the data server's root, or none when the entry's path does
// not belong to this dataset or breaks the path pattern (the address must stay under the server's
// own base).
std::optional<std::string> relay_object_url(std::string_view relay_base, std::string_view manifest_key,
                                            std::string_view path);

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

struct VerifiedObject {
  std::string body;  // handed back for the cache
  tl::expected<SharedDataset, std::string> result;
};

// Checks the body against the expected (lower-case) digest and reads it as a dataset body of the
// kind. Runs on the blocking pool.
VerifiedObject verify_relay_blocking(std::string body, std::string expected_sha256, DatasetKind kind);

}  // namespace va
