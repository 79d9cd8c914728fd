#pragma once
// Finds the game's folders without settings: the candidate logs folders of an installation, in a
// fixed order, and the default screenshots folder. The game runs under Wine or Proton here, so
// the registry values are read from Wine prefixes ($WINEPREFIX, ~/.wine and the Steam
// compatibility prefixes), the Steam folder is the native client's, and the Documents folder is
// looked for both in the XDG documents folder and inside those prefixes. Nothing is cached: each
// call reads the registry files and the disk again.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.hpp"

namespace va {

// Where discovery looks; taken from the process environment by default, set by tests.
struct DiscoveryEnv {
  std::optional<std::filesystem::path> home;             // $HOME
  std::optional<std::filesystem::path> wine_prefix;      // $WINEPREFIX
  std::optional<std::filesystem::path> xdg_config_home;  // $XDG_CONFIG_HOME
  static DiscoveryEnv from_process();
};

inline constexpr std::string_view kUninstallKey =
    "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VelganDerozivo";
inline constexpr std::string_view kUninstallValue = "InstallLocation";
inline constexpr std::string_view kSteamKey = "Software\\Valve\\Steam";
inline constexpr std::string_view kSteamValue = "SteamPath";
inline constexpr std::string_view kGameFolderName = "Velgan Derozivo";

// The existing candidate logs folders, possibly none; never fails.
std::vector<std::filesystem::path> find_game_log_dirs(const DiscoveryEnv& env = DiscoveryEnv::from_process());

// The Documents folder joined with "Velgan Derozivo/Screenshots", or nothing when no Documents
// folder can be obtained. Not tested for existence (the game creates it with the first
// screenshot).
std::optional<std::filesystem::path> default_screenshots_dir(const DiscoveryEnv& env = DiscoveryEnv::from_process());

// The Wine prefixes looked at, in order: $WINEPREFIX, ~/.wine, then the compatibility prefixes
// of the given Steam libraries; existing folders only, each once.
std::vector<std::filesystem::path> wine_prefixes(const DiscoveryEnv& env,
                                                 const std::vector<std::filesystem::path>& steam_libraries);

// The Steam library roots: the Steam folder itself first, then the library list's entries.
std::vector<std::filesystem::path> steam_libraries(const DiscoveryEnv& env);

// The XDG documents folder, or nothing without a home folder.
std::optional<std::filesystem::path> xdg_documents_dir(const DiscoveryEnv& env);

// Reading the Steam library list (libraryfolders.vdf): the next double-quoted token of a line,
// and the next library root of a list of lines. `pos` walks through the text.
std::optional<std::u32string> next_quoted_token(const std::u32string& line, size_t& pos);
std::optional<std::string> next_library_path(std::string_view text, size_t& pos);

// The reply of the folder detection command: the default screenshots folder with whether it
// exists and whether it lies in a OneDrive folder, and the logs candidates. A path that cannot be
// written as UTF-8 fails with "path contains invalid UTF-8 characters".
tl::expected<nlohmann::ordered_json, std::string> detect_folders_reply(
    const DiscoveryEnv& env = DiscoveryEnv::from_process());

// Whether a normal component of the path, lower-cased, begins with "onedrive".
bool path_in_onedrive(const std::filesystem::path& p);

}  // namespace va
