#pragma once
// Map packs on disk: the pointer file naming the pack to use, the signed manifest with its rules,
// the check of an installed pack folder and the choice of the pack at start-up.
//
// maps-pack/
//   current          the version of the pack to use, without a line end
//   current.tmp      the next pointer while it is switched
//   v/<version>/     installed packs: manifest.json, manifest.json.sig and the listed files
//   tmp-<version>/   a download in progress
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "lib/app.hpp"
#include "maps/catalog.hpp"

namespace va::maps_pack {

inline constexpr uint64_t kPackFileMaxBytes = 33554432;
inline constexpr uint64_t kPackTotalMaxBytes = 134217728;
inline constexpr size_t kPackMaxFiles = 256;

struct FileEntry {
  std::string sha256;  // 64 lower-case hexadecimal digits
  uint64_t bytes = 0;
  bool operator==(const FileEntry&) const = default;
};

struct Manifest {
  uint32_t format = 1;
  std::string version;
  uint64_t maps_time = 0;
  std::string min_app;
  std::map<std::string, FileEntry> files;  // by path, in byte order
  bool operator==(const Manifest&) const = default;
};

// A pack whose signature, manifest and files were verified.
struct InstalledMapsPack {
  std::filesystem::path folder;
  Manifest manifest;
};

// The shared value the commands read: the pack chosen at start-up, or none. Registered once and
// never changed while the program runs.
struct InstalledMapsPackHolder {
  std::optional<InstalledMapsPack> pack;
};

// The roaming application-data folder joined with "maps-pack"; none when that folder is unknown.
std::optional<std::filesystem::path> maps_pack_dir(const AppHandle& app);

// The pack named by the pointer file "current", or none (missing file, not UTF-8, or a name that
// is not 1 to 64 of A-Z a-z 0-9 . _ - after trimming, or only dots).
std::optional<std::string> read_current_pack_name(const std::filesystem::path& maps_pack_dir);

// Whether a pack version may name a folder: 1 to 64 of A-Z a-z 0-9 . _ - and not only dots.
bool valid_pack_version(std::string_view version);

// The manifest, or "manifest_invalid", "format_unsupported" or "app_too_old".
tl::expected<Manifest, std::string> parse_pack_manifest(std::string_view bytes, std::string_view running_version);

// Signature, manifest and every listed file (size, then SHA-256) of a pack folder, or the first
// failure's code: "missing", "hash_mismatch", or one of verify_minisign's and parse_pack_manifest's.
tl::expected<InstalledMapsPack, std::string> verify_installed_pack(const std::filesystem::path& folder,
                                                                   std::string_view public_key_text,
                                                                   std::string_view running_version);

// The map catalogue's share of a verified pack: the `<id>/map.json` files its manifest lists and
// nothing else in the folder, each read once and checked against its entry before it is parsed.
// A map that cannot be read, fails the check or does not parse is logged (ERROR) and left out;
// the pack's other maps stay. Sorted by id.
std::vector<MapJson> load_pack_maps(const InstalledMapsPack& pack);

// The lower-case hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

// The built-in maps time: the build setting read as an unsigned decimal number (an optional "+",
// then digits), else 0.
uint64_t builtin_maps_time();
uint64_t parse_maps_time(std::string_view text);

// The start-up rule: the pack named by the pointer, when it verifies and its maps are newer than
// the built-in ones. Logs a failed check (WARN) and the pack used (INFO).
std::optional<InstalledMapsPack> choose_installed_pack(const std::optional<std::filesystem::path>& maps_pack_dir,
                                                       std::string_view public_key_text,
                                                       std::string_view running_version, uint64_t builtin_time);

namespace detail {
// Reads a regular file whole; none when it cannot be opened or is not a regular file.
std::optional<std::string> read_regular_file(const std::filesystem::path& path);
// A listed file of the pack folder whole: its size compared with the entry before anything is
// read, then the SHA-256 of the bytes as they are read. No symbolic link is followed on the way;
// one in the file's or its map folder's place is "hash_mismatch", like a changed file.
// "read_failed" or "hash_mismatch".
tl::expected<std::string, std::string> read_listed_file(const std::filesystem::path& folder, std::string_view path,
                                                        const FileEntry& entry);
}  // namespace detail

}  // namespace va::maps_pack
