/*
 * Reads the installation's snapshot index file, checks it strictly and turns it into the map of
 * usable snapshot entries. load_snapshot_index reads the raw bytes and rejects a leading
 * byte-order mark. It feeds the bytes through IndexSax, which builds the JSON tree while flagging
 * repeated keys and excess depth. read_index then accepts the record as an object or as an array
 * and hands its datasets member to read_index_datasets. Each entry is kept only if its key is
 * known, its file name passes valid_file_name and a usable time comes from its own fetched_at or
 * the record's generated_at; every failure ends in a log line and an empty or partial index.
 */
#include "data/snapshot_index.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "lib/io_error.hpp"
#include "lib/log.hpp"
#include "lib/rfc3339.hpp"

namespace va {

namespace {

// The fourteen dataset keys the snapshot may list; an entry under any other key is skipped with a
// warning.
const char* const kDatasetKeys[] = {
    "items.en",         "items.tr",         "items.ru",       "prices.regular", "prices.pve",
    "tasks.en.regular", "tasks.en.pve",     "tasks.tr.regular", "tasks.tr.pve", "tasks.ru.regular",
    "tasks.ru.pve",     "hideout.en",       "hideout.tr",     "hideout.ru",
};

// Linear search over the fourteen keys with an exact, case-sensitive match.
bool known_dataset_key(const std::string& key) {
  for (const char* k : kDatasetKeys)
    if (key == k) return true;
  return false;
}

// Builds the document while watching for what the general JSON reader would let through: a key
// given twice in the index record or in one entry (the last of a doubled dataset key counts, as
// in any map), and nesting deeper than any index needs.
class IndexSax {
 public:
  using json = nlohmann::json;
  // Where a container sits: Top is the root record, Datasets the member named datasets (or the
  // second element of an array root), Entry each value directly inside a Datasets object, Other
  // everything else. Only Top and Entry frames report repeated keys.
  enum class Role { Top, Datasets, Entry, Other };

  bool null() { return add(nullptr); }
  bool boolean(bool v) { return add(v); }
  bool number_integer(json::number_integer_t v) { return add(v); }
  bool number_unsigned(json::number_unsigned_t v) { return add(v); }
  bool number_float(json::number_float_t v, const std::string&) { return add(v); }
  bool string(std::string& v) { return add(v); }
  // Binary values cannot come from JSON text; returning false would end the parse as a failure.
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(json::object()); }
  bool start_array(std::size_t) { return open(json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  // A key already present in a Top or Entry object sets duplicate_ but lets the parse go on; in
  // other objects the later value simply overwrites the earlier one through place. The key waits
  // in the frame until its value arrives.
  bool key(std::string& k) {
    Frame& f = stack_.back();
    if (f.node->contains(k) && (f.role == Role::Top || f.role == Role::Entry)) duplicate_ = true;
    f.pending_key = k;
    return true;
  }
  // Returning false makes sax_parse report failure, so any syntax error rejects the index.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  json root;
  // Read by the caller after sax_parse; true rejects the whole index.
  bool duplicate_ = false;

 private:
  // One open container: node points into root, pending_key is the last key seen in an object,
  // count the values placed so far (used to spot the second element of an array root).
  struct Frame {
    json* node;
    Role role;
    std::string pending_key;
    size_t count = 0;
  };

  // The role of a container about to be added under the current frame.
  Role child_role() const {
    if (stack_.empty()) return Role::Top;
    const Frame& f = stack_.back();
    if (f.role == Role::Top) {
      // Example: for a root array [time, {...}], placing the first element raises count to 1
      // before the second opens, so the second gets Datasets.
      bool datasets = f.node->is_object() ? f.pending_key == "datasets" : f.count == 1;
      return datasets ? Role::Datasets : Role::Other;
    }
    if (f.role == Role::Datasets && f.node->is_object()) return Role::Entry;
    return Role::Other;
  }

  // Stores a finished value at its place and returns its address, which open keeps in the new
  // frame. The address stays valid because values only go into the innermost open container, so no
  // parent is changed while a child is filled.
  json* place(json&& v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Frame& f = stack_.back();
    ++f.count;
    if (f.node->is_object()) {
      json& slot = (*f.node)[f.pending_key];
      slot = std::move(v);
      return &slot;
    }
    f.node->push_back(std::move(v));
    return &f.node->back();
  }

  bool add(json v) {
    place(std::move(v));
    return true;
  }

  bool open(json v) {
    // Refuses a 129th open container, which ends the parse as a failure.
    if (stack_.size() >= 128) return false;
    // The role must be worked out before place, since place raises the parent's count.
    Role role = child_role();
    json* node = place(std::move(v));
    stack_.push_back(Frame{node, role, {}, 0});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  std::vector<Frame> stack_;
};

// The record as read, before any entry is checked.
struct Index {
  std::optional<std::string> generated_at;
  std::map<std::string, IndexEntry> datasets;
};

// Null gives no text and leaves ok alone; any other non-string gives no text and clears ok so the
// caller rejects the whole record.
std::optional<std::string> optional_text(const nlohmann::json& v, bool& ok) {
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) {
    ok = false;
    return std::nullopt;
  }
  return v.get<std::string>();
}

// Accepts an object with optional generated_at and datasets members (other members are ignored) or
// an array of one or two elements. A missing datasets member gives an index with no entries.
std::optional<Index> read_index(const nlohmann::json& doc) {
  Index idx;
  bool ok = true;
  const nlohmann::json* datasets = nullptr;
  if (doc.is_object()) {
    if (auto it = doc.find("generated_at"); it != doc.end()) idx.generated_at = optional_text(*it, ok);
    if (auto it = doc.find("datasets"); it != doc.end()) datasets = &*it;
  } else if (doc.is_array()) {
    // The array form of the record: [generated_at, datasets]; the first must be there.
    if (doc.empty() || doc.size() > 2) return std::nullopt;
    idx.generated_at = optional_text(doc[0], ok);
    if (doc.size() == 2) datasets = &doc[1];
  } else {
    return std::nullopt;
  }
  // A generated_at that is neither null nor text rejects the record.
  if (!ok) return std::nullopt;
  if (datasets) {
    auto entries = read_index_datasets(*datasets);
    if (!entries) return std::nullopt;
    idx.datasets = std::move(*entries);
  }
  return idx;
}

// The time of an RFC 3339 text: trimmed, parsed, and usable only from 1970 on.
std::optional<int64_t> usable_time(const std::string& text) {
  // An empty or blank text has no time.
  size_t b = text.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return std::nullopt;
  size_t e = text.find_last_not_of(" \t\r\n\f\v");
  auto ms = parse_rfc3339_ms(std::string_view(text).substr(b, e - b + 1));
  // A time before 1970 would be negative milliseconds and is refused.
  if (!ms || *ms < 0) return std::nullopt;
  return ms;
}

// Accepts a bare lowercase name of 5 to 64 characters ending in .json, starting with a lowercase
// letter or digit and using only lowercase letters, digits, '-' and '.'. With '/' outside the
// allowed set and '..' refused, it names a file directly inside the data folder. Example:
// items-en.json passes; Items.json, .json and a..json fail.
bool valid_file_name(const std::string& p) {
  if (p.size() < 5 || p.size() > 64) return false;
  if (p.compare(p.size() - 5, 5, ".json") != 0) return false;
  if (p.find("..") != std::string::npos) return false;
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!lower_or_digit(p[0])) return false;
  for (char c : p)
    if (!lower_or_digit(c) && c != '-' && c != '.') return false;
  return true;
}

}  // namespace

// Each member must be an object with a text path and optional fetched_at, or an array of one or
// two elements in the order path, fetched_at. A null fetched_at counts as absent. The first bad
// member fails the whole map; an empty object gives an empty map.
Result<std::map<std::string, IndexEntry>> read_index_datasets(const nlohmann::json& datasets) {
  if (!datasets.is_object()) return fail("invalid_index");
  std::map<std::string, IndexEntry> out;
  for (const auto& [key, value] : datasets.items()) {
    IndexEntry e;
    bool ok = true;
    const nlohmann::json* path = nullptr;
    const nlohmann::json* fetched = nullptr;
    if (value.is_object()) {
      if (auto it = value.find("path"); it != value.end()) path = &*it;
      if (auto it = value.find("fetched_at"); it != value.end()) fetched = &*it;
    } else if (value.is_array() && !value.empty() && value.size() <= 2) {
      path = &value[0];
      if (value.size() == 2) fetched = &value[1];
    } else {
      return fail("invalid_index");
    }
    if (!path || !path->is_string()) return fail("invalid_index");
    e.path = path->get<std::string>();
    if (fetched) e.fetched_at = optional_text(*fetched, ok);
    if (!ok) return fail("invalid_index");
    out[key] = std::move(e);
  }
  return out;
}

// Returns an empty index (no folder, no entries) when there is no resource folder, the file cannot
// be read or the record is broken.
SnapshotIndex load_snapshot_index(const std::optional<std::filesystem::path>& resource_dir) {
  SnapshotIndex empty;
  if (!resource_dir) return empty;
  std::filesystem::path folder = *resource_dir / "data";
  std::filesystem::path file = folder / "snapshot.json";

  std::string bytes;
  // Reads the raw bytes with open and read; a read interrupted by a signal is retried, any other
  // read error discards what was read.
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  int err = 0;
  if (fd < 0) {
    err = errno;
  } else {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        err = errno;
        break;
      }
      if (n == 0) break;
      bytes.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
  }
  if (err != 0) {
    // Only the kind of the I/O error is logged, a missing file included.
    log_warn("paket içi veri dizini okunamadı (" + io_error_kind_name(std::error_code(err, std::generic_category())) +
             ")");
    return empty;
  }

  // The general reader would skip a byte-order mark; the index format does not allow one.
  IndexSax sax;
  // A leading byte-order mark, a parse failure or a repeated key all count as a broken index.
  bool parsed = bytes.rfind("\xEF\xBB\xBF", 0) != 0 && nlohmann::json::sax_parse(bytes, &sax) && !sax.duplicate_;
  std::optional<Index> idx = parsed ? read_index(sax.root) : std::nullopt;
  if (!idx) {
    log_warn("paket içi veri dizini bozuk; paket içi veri kullanılmayacak");
    return empty;
  }

  std::optional<int64_t> default_time;
  // The record's time serves entries without their own fetched_at; if it is unusable, those
  // entries are skipped.
  if (idx->generated_at) default_time = usable_time(*idx->generated_at);

  SnapshotIndex out;
  // The folder is set even if every entry is skipped afterwards.
  out.folder = folder;
  for (const auto& [key, entry] : idx->datasets) {
    // An entry with its own fetched_at uses only that; an unusable one does not fall back to
    // generated_at.
    std::optional<int64_t> time = entry.fetched_at ? usable_time(*entry.fetched_at) : default_time;
    if (!known_dataset_key(key) || !valid_file_name(entry.path) || !time) {
      log_warn("paket içi veri dizininde geçersiz öğe atlandı");
      continue;
    }
    // The time stored here is never negative, since usable_time refuses negatives.
    out.entries[key] = SnapshotEntry{entry.path, *time};
  }
  return out;
}

}  // namespace va
