/*
 * Reads and checks what the data server publishes. parse_relay_manifest runs the JSON reader with
 * a DuplicateWatch callback that tracks where each container sits, so a repeated listed key is
 * refused. It then accepts the manifest, and each entry in it, either as an object or as a
 * positional array. manifest_key and relay_object_url turn a dataset and an entry path into an
 * address under the server's base. verify_relay_blocking compares a downloaded body's SHA-256 hex
 * digest with the entry's before reading the body as a dataset.
 */
#include "data/relay.hpp"

#include <sodium.h>

#include <regex>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/reader.hpp"
#include "data/transport.hpp"
#include "lib/panic.hpp"
#include "lib/rfc3339.hpp"

namespace va {

namespace {

using json = nlohmann::json;

// Where a JSON container stands in the manifest; duplicated listed members are refused in the
// manifest object itself and inside an entry (the reader keeps only the last value otherwise).
enum class Role { Root, Datasets, Entry, Other };

// One open container: for objects, the listed keys seen so far and the last key read; for arrays,
// the number of finished elements, which locates the dataset map in the array form.
struct Frame {
  bool is_object = false;
  Role role = Role::Other;
  std::set<std::string> keys;
  std::string last_key;
  size_t count = 0;
};

// Parse callback; the stack mirrors the containers the reader is inside, and duplicate stays set
// once any listed key repeats within the root object or one entry object.
struct DuplicateWatch {
  std::vector<Frame> stack;
  bool duplicate = false;

  // The parent decides the role. Under the root object the value of "datasets" is the dataset map;
  // under a root array it is the second element, because count is 1 once the version element has
  // finished. Any object directly inside the map is an entry. Example: in [1, {"a": {...}}] the
  // object after 1 becomes Datasets and the one under "a" becomes Entry.
  Role child_role() const {
    if (stack.empty()) return Role::Root;
    const Frame& p = stack.back();
    if (p.role == Role::Root) {
      if (p.is_object && p.last_key == "datasets") return Role::Datasets;
      if (!p.is_object && p.count == 1) return Role::Datasets;
      return Role::Other;
    }
    if (p.role == Role::Datasets && p.is_object) return Role::Entry;
    return Role::Other;
  }
  // Counts finished elements only in arrays, since only arrays locate the dataset map by position.
  void element_done() {
    if (!stack.empty() && !stack.back().is_object) ++stack.back().count;
  }
  bool operator()(int, json::parse_event_t event, json& value) {
    switch (event) {
      case json::parse_event_t::object_start:
      case json::parse_event_t::array_start: {
        Frame f;
        f.is_object = event == json::parse_event_t::object_start;
        f.role = child_role();
        stack.push_back(std::move(f));
        break;
      }
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        // The closed container is popped first so that element_done counts it in its parent array.
        if (!stack.empty()) stack.pop_back();
        element_done();
        break;
      case json::parse_event_t::key: {
        Frame& f = stack.back();
        f.last_key = value.get<std::string>();
        // Only these keys are watched; repeats of other keys, or of any key in other containers,
        // are left to the reader.
        const bool listed = (f.role == Role::Root && (f.last_key == "schema_version" || f.last_key == "datasets")) ||
                            (f.role == Role::Entry &&
                             (f.last_key == "path" || f.last_key == "sha256" || f.last_key == "fetched_at"));
        if (listed && !f.keys.insert(f.last_key).second) duplicate = true;
        break;
      }
      case json::parse_event_t::value:
        element_done();
        break;
    }
    return true;
  }
};

// An entry is either an object holding path, sha256 and fetched_at (extra keys ignored) or an
// array of exactly three values in that order; all three must be strings.
std::optional<ManifestEntry> read_entry(const json& v) {
  const json *path = nullptr, *sha = nullptr, *at = nullptr;
  if (v.is_object()) {
    auto find = [&](const char* k) -> const json* {
      auto it = v.find(k);
      return it == v.end() ? nullptr : &*it;
    };
    path = find("path");
    sha = find("sha256");
    at = find("fetched_at");
  } else if (v.is_array() && v.size() == 3) {
    path = &v[0];
    sha = &v[1];
    at = &v[2];
  } else {
    return std::nullopt;
  }
  if (!path || !sha || !at || !path->is_string() || !sha->is_string() || !at->is_string()) return std::nullopt;
  return ManifestEntry{path->get<std::string>(), sha->get<std::string>(), at->get<std::string>()};
}

}  // namespace

tl::expected<Manifest, std::string> parse_relay_manifest(std::string_view text) {
  if (starts_like_html(text)) return tl::unexpected(std::string("html_response"));
  const auto invalid = tl::unexpected(std::string("manifest_invalid"));
  // The JSON reader would skip a byte-order mark; the manifest format has none.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return invalid;
  DuplicateWatch watch;
  // Exceptions are off, so a syntax error yields a discarded value instead of throwing; the
  // callback always returns true, so nothing is dropped.
  json doc = json::parse(text.begin(), text.end(), std::ref(watch), false);
  if (doc.is_discarded() || watch.duplicate) return invalid;

  const json* version = nullptr;
  const json* datasets = nullptr;
  if (doc.is_object()) {
    auto v = doc.find("schema_version");
    if (v != doc.end()) version = &*v;
    auto d = doc.find("datasets");
    if (d != doc.end()) datasets = &*d;
  } else if (doc.is_array() && (doc.size() == 1 || doc.size() == 2)) {
    version = &doc[0];
    if (doc.size() == 2) datasets = &doc[1];
  } else {
    return invalid;
  }
  // Negative, fractional and non-numeric versions are refused, and one above the 32-bit range is
  // invalid rather than truncated.
  if (!version || !version->is_number_unsigned()) return invalid;
  const uint64_t ver = version->get<uint64_t>();
  if (ver > UINT32_MAX) return invalid;

  Manifest m;
  m.schema_version = static_cast<uint32_t>(ver);
  // A missing or null dataset map gives an empty manifest; one bad entry refuses the whole
  // manifest.
  if (datasets && !datasets->is_null()) {
    if (!datasets->is_object()) return invalid;
    for (const auto& [key, value] : datasets->items()) {
      auto entry = read_entry(value);
      if (!entry) return invalid;
      m.datasets[key] = std::move(*entry);
    }
  }
  // The version is judged only after the whole shape passed: {"schema_version": 2} gives
  // manifest_version, while {"schema_version": 2, "datasets": 5} gives manifest_invalid.
  if (m.schema_version != 1) return tl::unexpected(std::string("manifest_version"));
  return m;
}

std::string manifest_key(const DatasetId& id) {
  std::string k(kind_word(id.kind));
  if (id.mode) (k += '.') += mode_word(*id.mode);
  if (id.lang) (k += '.') += language_word(*id.lang);
  return k;
}

tl::expected<uint64_t, std::string> manifest_entry_time(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  auto ms = parse_rfc3339_ms(text);
  // A time before 1970 parses to a negative value and is refused.
  if (!ms || *ms < 0) return tl::unexpected(std::string("manifest_invalid"));
  return static_cast<uint64_t>(*ms);
}

std::optional<std::string> relay_object_url(std::string_view relay_base, std::string_view key,
                                            std::string_view path) {
  // Built once, on the first call; failing to compile the fixed pattern stops the program.
  static const std::regex pattern = [] {
    try {
      return std::regex(R"(^v1/[a-z]+(\.[a-z]+){0,2}/[0-9a-f]{16}\.json\.gz$)", std::regex::ECMAScript);
    } catch (const std::regex_error&) {
      VA_FATAL("geçerli regex");
    }
  }();
  const std::string prefix = "v1/" + std::string(key) + "/";
  // The prefix ties the path to this dataset's key, and the pattern allows only lower-case words
  // and a 16-digit lower-case hex file name, so the path cannot leave the dataset's folder.
  if (path.substr(0, prefix.size()) != prefix) return std::nullopt;
  if (!std::regex_match(path.begin(), path.end(), pattern)) return std::nullopt;
  std::string_view base = relay_base;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  // The path carries its own v1/ prefix, so trailing slashes and one trailing /v1 are dropped from
  // the base: a base ending in /v1/ and a path v1/prices.pve/<name>.json.gz join with a single v1.
  if (base.size() >= 3 && base.substr(base.size() - 3) == "/v1") base.remove_suffix(3);
  return std::string(base) + "/" + std::string(path);
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(sizeof digest * 2);
  // High nibble first, two lower-case digits per byte, so the text compares directly with a
  // lower-case expected digest.
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

VerifiedObject verify_relay_blocking(std::string body, std::string expected_sha256, DatasetKind kind) {
  VerifiedObject out;
  // A mismatch skips parsing; the body is handed back whatever the result.
  if (sha256_hex(body) != expected_sha256) {
    out.result = tl::unexpected(std::string("checksum_mismatch"));
  } else {
    auto parsed = parse_dataset(kind, body);
    if (parsed) {
      out.result = std::make_shared<const Dataset>(std::move(*parsed));
    } else {
      out.result = tl::unexpected(std::string(parse_error_word(parsed.error())));
    }
  }
  out.body = std::move(body);
  return out;
}

}  // namespace va
