/*
 * Reads and checks map packs on disk. parse_pack_manifest turns manifest bytes into a Manifest in
 * two passes: first the JSON shape, then the rules, in a fixed order. verify_installed_pack
 * verifies the signature before any parsing. It then checks each listed file through open_listed
 * and check_file: no symbolic links, size first, then SHA-256. choose_installed_pack follows the
 * "current" pointer to v/<name> and keeps that pack only when it verifies and is newer than the
 * built-in maps. load_pack_maps rereads each map.json through read_listed_file, so the bytes it
 * parses are the bytes it just hashed.
 */
#include "maps_pack/pack.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <vector>

#include "build_settings.hpp"
#include "lib/log.hpp"
#include "lib/version.hpp"
#include "maps_pack/minisign.hpp"
#include "settings/strict_json.hpp"

namespace va::maps_pack {

namespace {

const std::string kManifestInvalid = "manifest_invalid";

bool name_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

std::string_view trim_space(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// Allows 1 to 40 of a-z and 0-9, with single hyphens that are neither first nor last. `prev`
// starts as '-', so a leading hyphen would also fail in the loop. Example: "ab-1" passes, while
// "a--b" fails at its second hyphen.
bool valid_map_id(std::string_view id) {
  if (id.empty() || id.size() > 40 || id.front() == '-' || id.back() == '-') return false;
  char prev = '-';
  for (char c : id) {
    if (c == '-') {
      if (prev == '-') return false;
    } else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      return false;
    }
    prev = c;
  }
  return true;
}

// "index.json", "ATTRIBUTION.md", or a map id, "/" and one of the four map file names. Nothing
// else can name a file, so no path leaves the pack folder.
bool valid_pack_path(std::string_view path) {
  // Only the first slash splits the path, so "x/y/map.json" has the file part "y/map.json" and is
  // refused.
  if (path == "index.json" || path == "ATTRIBUTION.md") return true;
  size_t slash = path.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view file = path.substr(slash + 1);
  if (file != "map.svg" && file != "map.json" && file != "markers.json" && file != "markers.pve.json") return false;
  return valid_map_id(path.substr(0, slash));
}

// Only lower-case digits are accepted, the same form the hexadecimal encoders below produce.
bool valid_sha256_text(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// The members of an object by name; none when a name appears twice.
std::optional<std::map<std::string, const JsonNode*>> members_of(const JsonNode& node) {
  if (node.kind != JsonNode::Kind::Object) return std::nullopt;
  std::map<std::string, const JsonNode*> out;
  for (const auto& [name, value] : node.members)
    if (!out.emplace(name, &value).second) return std::nullopt;
  return out;
}

// Answers null both when the name is absent and when its kind differs, so callers treat the two
// cases alike.
const JsonNode* member(const std::map<std::string, const JsonNode*>& m, const char* name, JsonNode::Kind kind) {
  auto it = m.find(name);
  if (it == m.end() || it->second->kind != kind) return nullptr;
  return it->second;
}

// Owns one descriptor and closes it when the reader goes out of scope, so every early return
// releases it.
struct FileReader {
  int fd = -1;
  ~FileReader() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens a regular file for reading without ever blocking on a special file; gives its size.
std::optional<uint64_t> open_regular(const std::filesystem::path& path, FileReader& r) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. It does not change reads
  // of a regular file.
  r.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (r.fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(r.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

enum class FileCheck { Ok, Missing, Mismatch };

// Opens a listed file of a pack folder without following a symbolic link on the way: neither the
// map's folder nor the file may be one, so only what lies in the pack folder itself is read. A
// link in its place counts as a changed file (Mismatch); a file that is not there as Missing.
FileCheck open_listed(const std::filesystem::path& folder, std::string_view path, FileReader& r, uint64_t& size) {
  FileReader dir;
  dir.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir.fd < 0) return FileCheck::Missing;
  // ELOOP is what O_NOFOLLOW reports for a link in the last place, so a link counts as a change.
  // Any other error means the file is missing.
  auto failed = [] { return errno == ELOOP ? FileCheck::Mismatch : FileCheck::Missing; };
  size_t slash = path.find('/');
  FileReader sub;
  int parent = dir.fd;
  std::string name(path);
  // A valid path holds at most one slash, so at most one map folder is opened.
  if (slash != std::string_view::npos) {
    std::string map_dir(path.substr(0, slash));
    sub.fd = ::openat(dir.fd, map_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub.fd < 0) {
      // A link to a folder is refused with ENOTDIR on some kernels when O_DIRECTORY is given.
      struct stat st {};
      if (::fstatat(dir.fd, map_dir.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return FileCheck::Mismatch;
      return failed();
    }
    parent = sub.fd;
    name = std::string(path.substr(slash + 1));
  }
  r.fd = ::openat(parent, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (r.fd < 0) return failed();
  struct stat st {};
  // A folder or device where a file should be counts as Missing, not as a changed file.
  if (::fstat(r.fd, &st) != 0 || !S_ISREG(st.st_mode)) return FileCheck::Missing;
  size = static_cast<uint64_t>(st.st_size);
  return FileCheck::Ok;
}

// Size first, from the file's own record, so a file of another size is never read; then the
// SHA-256 over the bytes in chunks.
FileCheck check_file(const std::filesystem::path& folder, std::string_view path, const FileEntry& entry) {
  FileReader r;
  uint64_t size = 0;
  if (auto opened = open_listed(folder, path, r, size); opened != FileCheck::Ok) return opened;
  if (size != entry.bytes) return FileCheck::Mismatch;
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  std::vector<unsigned char> buf(1 << 20);
  uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(r.fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return FileCheck::Missing;
    }
    if (n == 0) break;
    total += static_cast<uint64_t>(n);
    // A file that grows after fstat is refused as soon as the bytes read pass the listed size. One
    // that shrinks is caught by the check after the loop.
    if (total > entry.bytes) return FileCheck::Mismatch;
    crypto_hash_sha256_update(&st, buf.data(), static_cast<unsigned long long>(n));
  }
  if (total != entry.bytes) return FileCheck::Mismatch;
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&st, digest.data());
  // Each byte becomes two digits, high nibble first. Example: 0xA7 becomes "a7".
  static const char* kHex = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 0xF];
  }
  return hex == entry.sha256 ? FileCheck::Ok : FileCheck::Mismatch;
}

}  // namespace

namespace detail {

tl::expected<std::string, std::string> read_listed_file(const std::filesystem::path& folder, std::string_view path,
                                                        const FileEntry& entry) {
  FileReader r;
  uint64_t size = 0;
  switch (open_listed(folder, path, r, size)) {
    case FileCheck::Ok: break;
    case FileCheck::Missing: return tl::unexpected(std::string("read_failed"));
    case FileCheck::Mismatch: return tl::unexpected(std::string("hash_mismatch"));
  }
  if (size != entry.bytes) return tl::unexpected(std::string("hash_mismatch"));
  const size_t bytes = static_cast<size_t>(entry.bytes);
  std::string out;
  out.reserve(bytes);
  // A large reply is faulted in 2 MiB at a time rather than 4 KiB: on a busy or virtual machine
  // the page faults otherwise cost more than the read itself.
  constexpr uintptr_t kHuge = 2u << 20;
  // `begin` rounds up to a 2 MiB boundary and `end` rounds down, so only whole huge pages inside
  // the buffer are advised. Example: data at 0x10000100 with 5 MiB gives 0x10200000 to 0x10400000,
  // which is one huge page. A file under 2 MiB makes no call. The advice comes before resize
  // because resize's zero-fill is what first touches the pages.
  uintptr_t begin = (reinterpret_cast<uintptr_t>(out.data()) + kHuge - 1) & ~(kHuge - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(out.data()) + bytes) & ~(kHuge - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  out.resize(bytes);
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  size_t done = 0;
  while (done < bytes) {
    ssize_t n = ::read(r.fd, out.data() + done, std::min<size_t>(1u << 20, bytes - done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(std::string("read_failed"));
    }
    // End of file before the listed size means the file shrank after fstat.
    if (n == 0) return tl::unexpected(std::string("hash_mismatch"));
    // Hashed while the chunk is still in the cache.
    crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(out.data() + done),
                              static_cast<unsigned long long>(n));
    done += static_cast<size_t>(n);
  }
  char more;
  // One more byte readable means the file grew after fstat.
  if (::read(r.fd, &more, 1) > 0) return tl::unexpected(std::string("hash_mismatch"));
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&st, digest.data());
  static const char* kHex = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (unsigned char b : digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 0xF];
  }
  if (hex != entry.sha256) return tl::unexpected(std::string("hash_mismatch"));
  return out;
}

// The reserve uses the size from fstat, but reading goes on to end of file, so the result can be
// longer or shorter than that size.
std::optional<std::string> read_regular_file(const std::filesystem::path& path) {
  FileReader r;
  auto size = open_regular(path, r);
  if (!size) return std::nullopt;
  std::string out;
  out.reserve(static_cast<size_t>(*size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(r.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace detail

std::optional<std::filesystem::path> maps_pack_dir(const AppHandle& app) {
  if (!app.paths().app_data_dir) return std::nullopt;
  return *app.paths().app_data_dir / "maps-pack";
}

// Example: "1.2.0" passes, while ".." and "a/b" fail.
bool valid_pack_version(std::string_view version) {
  if (version.empty() || version.size() > 64) return false;
  bool only_dots = true;
  for (char c : version) {
    if (!name_byte(c)) return false;
    only_dots = only_dots && c == '.';
  }
  // A name of dots alone would name the folder itself or its parent.
  return !only_dots;
}

std::optional<std::string> read_current_pack_name(const std::filesystem::path& dir) {
  auto text = detail::read_regular_file(dir / "current");
  if (!text || !valid_utf8(*text)) return std::nullopt;
  // Trimming also lets a pointer written with a trailing line end through.
  std::string_view name = trim_space(*text);
  if (!valid_pack_version(name)) return std::nullopt;
  return std::string(name);
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static const char* kHex = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (unsigned char b : digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 0xF];
  }
  return hex;
}

// Members other than the five named ones, and other than sha256 and bytes in a file entry, are not
// looked at.
tl::expected<Manifest, std::string> parse_pack_manifest(std::string_view bytes, std::string_view running_version) {
  auto fail = [](const std::string& code) { return tl::unexpected(code); };
  // 1. The record: every member present with its type; a member given twice is refused.
  auto root = parse_strict_json(bytes);
  if (!root) return fail(kManifestInvalid);
  auto m = members_of(*root);
  if (!m) return fail(kManifestInvalid);
  const JsonNode* format = member(*m, "format", JsonNode::Kind::Uint);
  const JsonNode* version = member(*m, "version", JsonNode::Kind::String);
  const JsonNode* maps_time = member(*m, "maps_time", JsonNode::Kind::Uint);
  const JsonNode* min_app = member(*m, "min_app", JsonNode::Kind::String);
  const JsonNode* files = member(*m, "files", JsonNode::Kind::Object);
  if (!format || !version || !maps_time || !min_app || !files) return fail(kManifestInvalid);
  // A format beyond 32 bits is a malformed manifest rather than "format_unsupported".
  if (format->uint_value > std::numeric_limits<uint32_t>::max()) return fail(kManifestInvalid);
  Manifest out;
  out.format = static_cast<uint32_t>(format->uint_value);
  out.version = version->text;
  out.maps_time = maps_time->uint_value;
  out.min_app = min_app->text;
  for (const auto& [path, value] : files->members) {
    auto fm = members_of(value);
    if (!fm) return fail(kManifestInvalid);
    const JsonNode* sha = member(*fm, "sha256", JsonNode::Kind::String);
    const JsonNode* size = member(*fm, "bytes", JsonNode::Kind::Uint);
    if (!sha || !size) return fail(kManifestInvalid);
    // A path listed twice in "files" fails here, since members_of is not applied to "files"
    // itself.
    if (!out.files.emplace(path, FileEntry{sha->text, size->uint_value}).second) return fail(kManifestInvalid);
  }
  // 2 to 7, the first failure deciding.
  if (out.format != 1) return fail("format_unsupported");
  if (!valid_pack_version(out.version)) return fail(kManifestInvalid);
  if (compare_versions(running_version, out.min_app)) return fail("app_too_old");
  // 1 to 256 files are allowed, and "index.json" must be among them.
  if (out.files.empty() || out.files.size() > kPackMaxFiles || !out.files.count("index.json"))
    return fail(kManifestInvalid);
  uint64_t total = 0;
  for (const auto& [path, entry] : out.files) {
    if (!valid_pack_path(path) || !valid_sha256_text(entry.sha256) || entry.bytes > kPackFileMaxBytes)
      return fail(kManifestInvalid);
    // The sum saturates instead of wrapping, so an overflow still exceeds the limit. Example: five
    // files of 32 MiB make 160 MiB, which is over 128 MiB and gives "manifest_invalid".
    total = entry.bytes > std::numeric_limits<uint64_t>::max() - total ? std::numeric_limits<uint64_t>::max()
                                                                       : total + entry.bytes;
  }
  if (total > kPackTotalMaxBytes) return fail(kManifestInvalid);
  return out;
}

tl::expected<InstalledMapsPack, std::string> verify_installed_pack(const std::filesystem::path& folder,
                                                                   std::string_view public_key_text,
                                                                   std::string_view running_version) {
  auto manifest_bytes = detail::read_regular_file(folder / "manifest.json");
  if (!manifest_bytes) return tl::unexpected(std::string("missing"));
  auto signature = detail::read_regular_file(folder / "manifest.json.sig");
  // A signature that is not UTF-8 is reported as "missing".
  if (!signature || !valid_utf8(*signature)) return tl::unexpected(std::string("missing"));
  // The signature is checked before the bytes reach the JSON parser.
  if (auto ok = verify_minisign(*manifest_bytes, *signature, public_key_text); !ok) return tl::unexpected(ok.error());
  auto manifest = parse_pack_manifest(*manifest_bytes, running_version);
  if (!manifest) return tl::unexpected(manifest.error());
  for (const auto& [path, entry] : manifest->files) {
    // Files are checked in byte order of their paths, and the first failure decides the code.
    switch (check_file(folder, path, entry)) {
      case FileCheck::Ok: break;
      case FileCheck::Missing: return tl::unexpected(std::string("missing"));
      case FileCheck::Mismatch: return tl::unexpected(std::string("hash_mismatch"));
    }
  }
  return InstalledMapsPack{folder, std::move(*manifest)};
}

std::vector<MapJson> load_pack_maps(const InstalledMapsPack& pack) {
  std::vector<MapJson> maps;
  const std::string suffix = "/map.json";
  for (const auto& [path, entry] : pack.manifest.files) {
    if (path.size() <= suffix.size() || path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    // The bytes parsed are the bytes whose size and hash were just checked: the file is read once.
    auto bytes = detail::read_listed_file(pack.folder, path, entry);
    std::string failure;
    if (!bytes) {
      failure = path + " okunamadı: " + bytes.error();
    } else if (!valid_utf8(*bytes)) {
      failure = path + " okunamadı: stream did not contain valid UTF-8";
    } else if (auto map = parse_map_json(*bytes); !map) {
      failure = path + " çözümlenemedi: " + map.error();
    } else {
      maps.push_back(std::move(*map));
      continue;
    }
    log_error("harita kataloğu yüklenemedi: " + failure);
  }
  // A stable sort, so maps with equal ids keep their path order.
  std::stable_sort(maps.begin(), maps.end(), [](const MapJson& a, const MapJson& b) { return a.id < b.id; });
  return maps;
}

// Examples: " +123\n" gives 123. "12a", "", "+" and any value above 2^64 - 1 give 0. The overflow
// test rejects "18446744073709551616" at its last digit.
uint64_t parse_maps_time(std::string_view text) {
  text = trim_space(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return 0;
    v = v * 10 + d;
  }
  return v;
}

uint64_t builtin_maps_time() { return parse_maps_time(build::builtin_maps_time); }

std::optional<InstalledMapsPack> choose_installed_pack(const std::optional<std::filesystem::path>& dir,
                                                       std::string_view public_key_text,
                                                       std::string_view running_version, uint64_t builtin_time) {
  if (!dir) return std::nullopt;
  auto name = read_current_pack_name(*dir);
  if (!name) return std::nullopt;
  auto pack = verify_installed_pack(*dir / "v" / *name, public_key_text, running_version);
  if (!pack) {
    log_warn("harita paketi kullanılmadı (" + pack.error() + "); kurulumdaki haritalar açılıyor");
    return std::nullopt;
  }
  // When the maps times are equal the built-in maps win, and this case is not logged.
  if (pack->manifest.maps_time <= builtin_time) return std::nullopt;
  log_info("harita paketi " + pack->manifest.version + " kullanılıyor");
  return std::move(*pack);
}

}  // namespace va::maps_pack
