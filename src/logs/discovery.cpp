/*
 * Finds the game's log folders and a default screenshots folder on a Linux desktop, searching the
 * native Steam client, plain Wine prefixes and the pfx prefixes under each library's compatdata
 * folder. steam_libraries collects library roots from libraryfolders.vdf, wine_prefixes adds the
 * prefixes, and find_game_log_dirs and default_screenshots_dir probe them, reading Wine registry
 * values where a location was recorded. Each list keeps first-seen order and drops paths that
 * paths_equal matches. detect_folders_reply packs the results into a JSON reply.
 */
#include "logs/discovery.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "logs/paths.hpp"
#include "logs/text.hpp"
#include "logs/wine_registry.hpp"
#include "lib/utf8.hpp"

namespace va {

namespace fs = std::filesystem;

namespace {

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Keeps insertion order and the first spelling of each path, judged by paths_equal rather than ==,
// so equivalent spellings count once.
void push_unique(std::vector<fs::path>& list, const fs::path& p) {
  for (const auto& q : list)
    if (paths_equal(q, p)) return;
  list.push_back(p);
}

// None when the file cannot be opened or a read error occurs; an empty file gives an empty string.
std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return ss.str();
}

std::u32string to_u32(std::string_view s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte picks the length (below 0x80 one, 0xE0 to 0xEF three, 0xF0 and up four, else
    // two) and the mask keeps its payload bits: 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9.
    int len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    char32_t cp = len == 1 ? c : c & (0xFF >> (len + 1));
    for (int k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string to_utf8(const std::u32string& s) {
  std::string out;
  for (char32_t cp : s) {
    append_utf8(out, cp);
  }
  return out;
}

// The native Steam client's folder, resolved through its links so that it compares equal to the
// same folder as the library list names it.
std::optional<fs::path> native_steam_dir(const DiscoveryEnv& env) {
  if (!env.home) return std::nullopt;
  // ~/.steam/steam is tried first; the first folder that exists is returned and the other is not
  // looked at.
  for (const fs::path& p : {*env.home / ".steam" / "steam", *env.home / ".local" / "share" / "Steam"}) {
    if (!is_dir(p)) continue;
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    return ec ? p : c;
  }
  return std::nullopt;
}

// The plain Wine prefixes: $WINEPREFIX, then ~/.wine.
std::vector<fs::path> plain_prefixes(const DiscoveryEnv& env) {
  std::vector<fs::path> out;
  // An empty WINEPREFIX is ignored, and a WINEPREFIX naming ~/.wine collapses with it into one
  // entry.
  if (env.wine_prefix && !env.wine_prefix->empty() && is_dir(*env.wine_prefix)) push_unique(out, *env.wine_prefix);
  if (env.home && is_dir(*env.home / ".wine")) push_unique(out, *env.home / ".wine");
  return out;
}

// Appends a Steam folder's libraries: the folder itself, then each root of its library list.
// Entries of a Steam running inside Wine are Windows paths and are turned into paths here.
void add_libraries(std::vector<fs::path>& libs, const fs::path& steam, const std::optional<fs::path>& prefix) {
  // The Steam folder is a library even when its list is missing, unreadable or not UTF-8.
  push_unique(libs, steam);
  auto text = read_file(steam / "steamapps" / "libraryfolders.vdf");
  if (!text || !is_valid_utf8(*text)) return;
  size_t pos = 0;
  while (auto root = next_library_path(*text, pos)) {
    if (prefix) {
      if (auto p = wine_path_to_unix(*prefix, *root)) push_unique(libs, *p);
    } else {
      push_unique(libs, fs::path(*root));
    }
  }
}

}  // namespace

DiscoveryEnv DiscoveryEnv::from_process() {
  DiscoveryEnv env;
  // HOME wins when set and non-empty; otherwise the password entry for the real user id supplies
  // the home folder.
  if (const char* h = std::getenv("HOME"); h && *h) {
    env.home = fs::path(h);
  } else {
    struct passwd pw;
    struct passwd* res = nullptr;
    char buf[4096];
    if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_dir) env.home = fs::path(res->pw_dir);
  }
  if (const char* w = std::getenv("WINEPREFIX"); w && *w) env.wine_prefix = fs::path(w);
  // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules require.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && x[0] == '/') env.xdg_config_home = fs::path(x);
  return env;
}

// Reads the next double-quoted token at or after pos, turning backslash-n and backslash-t into
// newline and tab and keeping any other escaped character as is. On success pos points past the
// closing quote; with no quote, or an unterminated token, pos moves to the end and none is
// returned.
std::optional<std::u32string> next_quoted_token(const std::u32string& line, size_t& pos) {
  size_t q = line.find(U'"', pos);
  if (q == std::u32string::npos) {
    pos = line.size();
    return std::nullopt;
  }
  std::u32string tok;
  size_t i = q + 1;
  while (i < line.size()) {
    char32_t c = line[i];
    if (c == U'"') {
      pos = i + 1;
      return tok;
    }
    if (c == U'\\') {
      if (i + 1 >= line.size()) break;
      char32_t e = line[i + 1];
      tok.push_back(e == U'n' ? U'\n' : e == U't' ? U'\t' : e);
      i += 2;
      continue;
    }
    tok.push_back(c);
    ++i;
  }
  pos = line.size();
  return std::nullopt;
}

std::optional<std::string> next_library_path(std::string_view text, size_t& pos) {
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    // pos moves to the following line before parsing, so the next call resumes there even after a
    // match.
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::u32string l = to_u32(line);
    size_t p = 0;
    auto key = next_quoted_token(l, p);
    if (!key) continue;
    auto value = next_quoted_token(l, p);
    if (!value) continue;
    // A line yields a root only when its first two quoted tokens are a key equal to "path" in any
    // ASCII case and a non-empty value; a section header like "0" with a lone token is skipped.
    if (key->size() == 4 && iequals_ascii(to_utf8(*key), "path") && !value->empty()) return to_utf8(*value);
  }
  return std::nullopt;
}

std::vector<fs::path> steam_libraries(const DiscoveryEnv& env) {
  std::vector<fs::path> libs;
  if (auto steam = native_steam_dir(env)) add_libraries(libs, *steam, std::nullopt);
  // A Windows Steam client installed inside a plain Wine prefix names itself in the registry.
  for (const auto& prefix : plain_prefixes(env)) {
    auto sp = read_registry_string(prefix, RegistryHive::CurrentUser, kSteamKey, kSteamValue);
    if (!sp) continue;
    auto steam = wine_path_to_unix(prefix, *sp);
    if (steam && is_dir(*steam)) add_libraries(libs, *steam, prefix);
  }
  return libs;
}

std::vector<fs::path> wine_prefixes(const DiscoveryEnv& env, const std::vector<fs::path>& libraries) {
  std::vector<fs::path> out = plain_prefixes(env);
  for (const auto& lib : libraries) {
    std::error_code ec;
    // Libraries without a compatdata folder are skipped; each subfolder that holds a pfx folder
    // counts as a prefix.
    fs::directory_iterator it(lib / "steamapps" / "compatdata", ec);
    if (ec) continue;
    std::vector<fs::path> found;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      fs::path pfx = it->path() / "pfx";
      if (is_dir(pfx)) found.push_back(pfx);
    }
    // Sorting with path_less makes the result independent of directory listing order.
    std::sort(found.begin(), found.end(), path_less);
    for (const auto& p : found) push_unique(out, p);
  }
  return out;
}

std::vector<fs::path> find_game_log_dirs(const DiscoveryEnv& env) {
  std::vector<fs::path> out;
  auto add = [&](const fs::path& p) {
    if (is_dir(p)) push_unique(out, p);
  };
  std::vector<fs::path> libs = steam_libraries(env);

  // An installation by the game's own installer, in any prefix.
  for (const auto& prefix : wine_prefixes(env, libs)) {
    // The install location in each prefix's machine hive is a Windows path mapped into that
    // prefix; its Logs folder counts only if it exists, and these come before the Steam library
    // folders.
    auto loc = read_registry_string(prefix, RegistryHive::LocalMachine, kUninstallKey, kUninstallValue);
    // An empty install location names no folder; joined with "Logs" it would point into
    // whatever the working folder happens to be.
    if (!loc || loc->empty()) continue;
    if (auto dir = wine_path_to_unix(prefix, *loc)) add(*dir / "Logs");
  }

  // The game in a Steam library.
  for (const auto& lib : libs) {
    fs::path game = lib / "steamapps" / "common" / std::string(kGameFolderName);
    // build/Logs is probed before Logs, and only folders that exist are kept.
    add(game / "build" / "Logs");
    add(game / "Logs");
  }
  return out;
}

std::optional<fs::path> xdg_documents_dir(const DiscoveryEnv& env) {
  if (!env.home) return std::nullopt;
  // xdg_config_home is set only for absolute paths, so ~/.config covers an unset or relative
  // value.
  fs::path config = env.xdg_config_home ? *env.xdg_config_home : *env.home / ".config";
  if (auto text = read_file(config / "user-dirs.dirs")) {
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
      std::string_view l = trim(line);
      constexpr std::string_view kKey = "XDG_DOCUMENTS_DIR=\"";
      // Only trimmed lines of the exact form XDG_DOCUMENTS_DIR="..." are read, so commented-out
      // lines are skipped; the first usable one decides.
      if (l.substr(0, kKey.size()) != kKey || l.size() < kKey.size() + 1 || l.back() != '"') continue;
      std::string_view v = l.substr(kKey.size(), l.size() - kKey.size() - 1);
      // A $HOME prefix becomes the home folder with its slashes dropped: "$HOME/Docs" gives ~/Docs
      // and "$HOME" alone gives the home folder itself.
      if (v.substr(0, 5) == "$HOME") {
        std::string rest(v.substr(5));
        while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
        return rest.empty() ? *env.home : *env.home / rest;
      }
      // Absolute values are taken as written; any other value is skipped and the next line is
      // tried.
      if (!v.empty() && v[0] == '/') return fs::path(std::string(v));
    }
  }
  return *env.home / "Documents";
}

std::optional<fs::path> default_screenshots_dir(const DiscoveryEnv& env) {
  std::vector<fs::path> docs;
  auto xdg = xdg_documents_dir(env);
  if (xdg) docs.push_back(*xdg);
  // Candidates are the desktop Documents folder first, then each prefix's Windows user Documents
  // folders in sorted order, leaving out the Public profile.
  for (const auto& prefix : wine_prefixes(env, steam_libraries(env))) {
    std::error_code ec;
    fs::directory_iterator it(prefix / "drive_c" / "users", ec);
    if (ec) continue;
    std::vector<fs::path> users;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      if (it->path().filename() == "Public") continue;
      if (is_dir(it->path() / "Documents")) users.push_back(it->path() / "Documents");
    }
    std::sort(users.begin(), users.end(), path_less);
    for (auto& u : users) docs.push_back(u);
  }
  fs::path game(kGameFolderName);
  // The folder the game already writes to wins; then a Documents folder in which the game has
  // made its own folder; then the desktop's Documents folder.
  for (const auto& d : docs)
    if (is_dir(d / game / "Screenshots")) return d / game / "Screenshots";
  // A game folder without Screenshots still selects that Documents folder, so the returned
  // Screenshots folder may not exist yet.
  for (const auto& d : docs)
    if (is_dir(d / game)) return d / game / "Screenshots";
  // None comes back only when the home folder is unknown, since xdg is set whenever home is.
  if (xdg) return *xdg / game / "Screenshots";
  return std::nullopt;
}

// True when any path component starts with "onedrive" in any ASCII case, as in C:\Users\a\OneDrive
// - Work\Documents; a leading drive component such as "C:" is passed over.
bool path_in_onedrive(const fs::path& p) {
  // Both separators count, as everywhere paths are compared.
  const std::string& s = p.native();
  size_t i = 0;
  bool first = true;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == '/' || s[i] == '\\')) ++i;
    size_t start = i;
    while (i < s.size() && s[i] != '/' && s[i] != '\\') ++i;
    std::string_view part(s.data() + start, i - start);
    bool drive = first && part.size() == 2 && part[1] == ':';
    first = false;
    if (part.empty() || drive) continue;
    // utf8_lossy lets a component holding invalid bytes still be compared.
    std::string lower = ascii_lower(utf8_lossy(part));
    if (lower.size() >= 8 && lower.compare(0, 8, "onedrive") == 0) return true;
  }
  return false;
}

tl::expected<nlohmann::ordered_json, std::string> detect_folders_reply(const DiscoveryEnv& env) {
  // A screenshots or log path that is not valid UTF-8 fails the whole reply rather than being left
  // out.
  const std::string kInvalid = "path contains invalid UTF-8 characters";
  auto shots = default_screenshots_dir(env);
  auto logs = find_game_log_dirs(env);
  nlohmann::ordered_json reply;
  if (shots) {
    if (!is_valid_utf8(shots->native())) return tl::unexpected(kInvalid);
    reply["screenshots_dir"] = shots->native();
    reply["screenshots_exists"] = is_dir(*shots);
    reply["screenshots_onedrive"] = path_in_onedrive(*shots);
  } else {
    // Without a candidate the three keys are still present, holding null and false, so the reply
    // always has the same keys.
    reply["screenshots_dir"] = nullptr;
    reply["screenshots_exists"] = false;
    reply["screenshots_onedrive"] = false;
  }
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& l : logs) {
    if (!is_valid_utf8(l.native())) return tl::unexpected(kInvalid);
    list.push_back(l.native());
  }
  reply["logs_candidates"] = std::move(list);
  return reply;
}

}  // namespace va
