/*
 * Checks how the game's log and screenshot folders are found on Linux. It covers string values
 * read from Wine registry text, Windows paths mapped into a Wine prefix, and path values read from
 * Steam's library list. It then runs the combined search over a fake home with a ~/.wine install,
 * a Steam client with a second library and a Proton prefix inside it. find_game_log_dirs returns
 * candidates in search order, and default_screenshots_dir picks the screenshots folder.
 * detect_folders_reply packs both into a JSON reply with existence and OneDrive flags.
 */
#include "logs/discovery.hpp"

#include <gtest/gtest.h>

#include "logs/wine_registry.hpp"
#include "support/game_log_writer.hpp"

namespace va {
namespace {

namespace fs = std::filesystem;
using testing::GameLogWriter;
using testing::TempDir;

// Creates the parent folders, then writes the text through GameLogWriter::rewrite_in_place.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  GameLogWriter::rewrite_in_place(p, text);
}

// A registry file as Wine writes it, holding the game's uninstall key among others.
std::string system_reg(const std::string& install_location_escaped) {
  // Backslashes are doubled as in Wine's file; the uninstall key outside Wow6432Node carries a
  // different location and an unrelated key has its own InstallLocation, so reading either would
  // not land on the install created below.
  return "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n"
         "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\VelganDerozivo] 1700000000\n"
         "\"InstallLocation\"=\"C:\\\\Wrong\\\\Branch\"\n\n"
         "[Software\\\\Wow6432Node\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\VelganDerozivo] 1700000000\n"
         "#time=1da0000000000\n\"DisplayName\"=\"Velgan Derozivo\"\n\"EstimatedSize\"=dword:00100000\n"
         "\"InstallLocation\"=\"" +
         install_location_escaped + "\"\n\n[Software\\\\Other] 1700000000\n\"InstallLocation\"=\"C:\\\\Other\"\n";
}

TEST(WineRegistry, ReadsStringValues) {
  const std::string text =
      "WINE REGISTRY Version 2\n[Software\\\\Valve\\\\Steam] 1700000000\n"
      "\"SteamPath\"=\"c:/program files (x86)/steam\"\n"
      "\"Language\"=\"T\\xfc\\x72k\\\\\\\"x\\\"\"\n"
      "\"Count\"=dword:00000001\n"
      "\"Expand\"=str(2):\"%ProgramFiles%\"\n"
      "\"Hex\"=hex(1):41,00,42,00,\\\n  43,00,00,00\n"
      "\"Broken\"=\"\\xd800x\"\n"
      "\"Nul\"=\"ab\\0cd\"\n"
      "@=\"default\"\n"
      "[Software\\\\Valve\\\\Steam\\\\Apps] 1\n\"SteamPath\"=\"nested\"\n";
  struct Case {
    const char* key;
    const char* value;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"Software\\Valve\\Steam", "SteamPath", "c:/program files (x86)/steam"},
      {"SOFTWARE\\VALVE\\STEAM", "steampath", "c:/program files (x86)/steam"},
      {"Software\\Valve\\Steam", "Language", "T\xC3\xBCrk\\\"x\""},
      {"Software\\Valve\\Steam", "Count", std::nullopt},
      {"Software\\Valve\\Steam", "Expand", std::nullopt},
      {"Software\\Valve\\Steam", "Hex", "ABC"},
      {"Software\\Valve\\Steam", "Broken", std::nullopt},
      {"Software\\Valve\\Steam", "Nul", "ab"},
      {"Software\\Valve\\Steam", "", "default"},
      {"Software\\Valve\\Steam", "Missing", std::nullopt},
      {"Software\\Valve\\Steam\\Apps", "SteamPath", "nested"},
      {"Software\\Valve", "SteamPath", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_registry_string(text, c.key, c.value), c.want) << c.key << " " << c.value;
}

// Without dosdevices links, C: maps to the prefix's drive_c and Z: or a plain Unix path to the
// root; doubled and trailing backslashes collapse, and other drives, UNC paths and relative paths
// give nullopt.
TEST(WineRegistry, WindowsPathsBecomePrefixPaths) {
  TempDir tmp;
  fs::path pfx = tmp.path() / "pfx";
  fs::create_directories(pfx / "drive_c");
  EXPECT_EQ(wine_path_to_unix(pfx, "C:\\Games\\\\Velgan Derozivo\\"), pfx / "drive_c" / "Games" / "Velgan Derozivo");
  EXPECT_EQ(wine_path_to_unix(pfx, "z:/home/user"), fs::path("/home/user"));
  EXPECT_EQ(wine_path_to_unix(pfx, "/home/user/Steam"), fs::path("/home/user/Steam"));
  EXPECT_EQ(wine_path_to_unix(pfx, "D:\\x"), std::nullopt);
  EXPECT_EQ(wine_path_to_unix(pfx, "\\\\server\\share"), std::nullopt);
  EXPECT_EQ(wine_path_to_unix(pfx, "Games\\x"), std::nullopt);
  // With drive links, the link decides.
  fs::create_directories(pfx / "dosdevices");
  fs::create_directories(tmp.path() / "elsewhere");
  // Once dosdevices holds a link, the drive letter follows it, so D: now resolves under elsewhere.
  fs::create_directory_symlink(tmp.path() / "elsewhere", pfx / "dosdevices" / "d:");
  EXPECT_EQ(wine_path_to_unix(pfx, "D:\\x"), tmp.path() / "elsewhere" / "x");
}

TEST(SteamLibraryList, Tokens) {
  const std::string vdf =
      "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n"
      "\t\t\"path\"\t\t\"D:\\\\SteamLibrary\"\r\n"
      "\t\t\"Path\"\t\t\"/mnt/games\"\n"
      "\t\t\"path\"\t\t\"\"\n"
      "\t\t\"path\"\n"
      "\t\t\"paths\"\t\t\"/not/this\"\n"
      "\t\t\"path\"\t\t\"/unclosed\n"
      "\t\t\"PATH\"\t\t\"tab\\there \\\"q\\\"\"\n"
      "\t}\n}\n";
  std::vector<std::string> got;
  size_t pos = 0;
  while (auto p = next_library_path(vdf, pos)) got.push_back(*p);
  EXPECT_EQ(got, (std::vector<std::string>{"D:\\SteamLibrary", "/mnt/games", "tab\there \"q\""}));
}

// A home folder with the game installed by its own installer in ~/.wine, a Steam client whose
// second library holds the game, and a Proton prefix of that library with another install.
struct FakeHome {
  TempDir tmp;
  fs::path home = tmp.path() / "home";
  fs::path steam = home / ".local" / "share" / "Steam";
  fs::path lib2 = tmp.path() / "games";
  DiscoveryEnv env;

  FakeHome() {
    fs::create_directories(home);
    env.home = home;
    // ~/.wine with drive links, as winecfg leaves them.
    fs::create_directories(home / ".wine" / "drive_c" / "Games" / "Velgan Derozivo" / "Logs");
    fs::create_directories(home / ".wine" / "dosdevices");
    fs::create_directory_symlink("../drive_c", home / ".wine" / "dosdevices" / "c:");
    write(home / ".wine" / "system.reg", system_reg("C:\\\\Games\\\\Velgan Derozivo"));
    // Native Steam, reached through ~/.steam/steam.
    fs::create_directories(steam / "steamapps");
    fs::create_directories(home / ".steam");
    // The client lives under ~/.local/share/Steam and is also linked from ~/.steam/steam; the
    // expected list holds each candidate once whichever route reaches it.
    fs::create_directory_symlink(steam, home / ".steam" / "steam");
    // Lists the Steam folder itself and the second library with a trailing slash, which must still
    // give the same game folder.
    write(steam / "steamapps" / "libraryfolders.vdf",
          "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + steam.string() + "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" +
              lib2.string() + "/\"\n\t}\n}\n");
    fs::path game = lib2 / "steamapps" / "common" / "Velgan Derozivo";
    // Both build/Logs and Logs exist; the expected order puts build/Logs first.
    fs::create_directories(game / "build" / "Logs");
    fs::create_directories(game / "Logs");
    // A Proton prefix without drive links, with the game's installer run inside it.
    fs::path pfx = lib2 / "steamapps" / "compatdata" / "4000000001" / "pfx";
    fs::create_directories(pfx / "drive_c" / "VD" / "Logs");
    write(pfx / "system.reg", system_reg("C:\\\\VD"));
    // Only steamuser's Documents holds the game's Screenshots folder; Public's Documents does not.
    fs::create_directories(pfx / "drive_c" / "users" / "steamuser" / "Documents" / "Velgan Derozivo" / "Screenshots");
    fs::create_directories(pfx / "drive_c" / "users" / "Public" / "Documents");
  }
};

// Expected order: the ~/.wine install from its registry, then the Proton prefix's install from its
// own registry, then the second library's build/Logs and Logs; the Steam folder itself holds no
// game folder here.
TEST(GameFolderDiscovery, FindsInstallAndSteamCandidatesInOrder) {
  FakeHome h;
  auto dirs = find_game_log_dirs(h.env);
  fs::path game = h.lib2 / "steamapps" / "common" / "Velgan Derozivo";
  std::vector<fs::path> want = {
      h.home / ".wine" / "drive_c" / "Games" / "Velgan Derozivo" / "Logs",
      h.lib2 / "steamapps" / "compatdata" / "4000000001" / "pfx" / "drive_c" / "VD" / "Logs",
      game / "build" / "Logs",
      game / "Logs",
  };
  EXPECT_EQ(dirs, want);

  // $WINEPREFIX comes first; the same prefix reached twice counts once.
  h.env.wine_prefix = h.home / ".wine";
  EXPECT_EQ(find_game_log_dirs(h.env), want);

  // The game's screenshots folder inside the Proton prefix is the one in use.
  auto shots = default_screenshots_dir(h.env);
  EXPECT_EQ(shots, h.lib2 / "steamapps" / "compatdata" / "4000000001" / "pfx" / "drive_c" / "users" / "steamuser" /
                       "Documents" / "Velgan Derozivo" / "Screenshots");

  // The reply's first key is screenshots_dir, and logs_candidates holds the same four paths as
  // strings in the same order.
  auto reply = detect_folders_reply(h.env);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->dump().substr(0, 19), "{\"screenshots_dir\":");
  EXPECT_EQ((*reply)["screenshots_exists"], true);
  EXPECT_EQ((*reply)["screenshots_onedrive"], false);
  ASSERT_EQ((*reply)["logs_candidates"].size(), 4u);
  EXPECT_EQ((*reply)["logs_candidates"][2], (game / "build" / "Logs").string());
}

// With both prefixes gone only Steam candidates remain: the game under the Steam folder first,
// then the second library's two, three in all.
TEST(GameFolderDiscovery, SteamOnlyAndBrokenLibraryList) {
  FakeHome h;
  fs::remove_all(h.home / ".wine");
  fs::remove_all(h.lib2 / "steamapps" / "compatdata");
  // The game in the Steam folder itself as well: its candidates come before the second library's.
  fs::create_directories(h.steam / "steamapps" / "common" / "Velgan Derozivo" / "Logs");
  auto dirs = find_game_log_dirs(h.env);
  ASSERT_EQ(dirs.size(), 3u);
  EXPECT_EQ(dirs[0], h.steam / "steamapps" / "common" / "Velgan Derozivo" / "Logs");
  // A library list that is not valid UTF-8 leaves only the Steam folder's own candidates.
  write(h.steam / "steamapps" / "libraryfolders.vdf", "\"path\" \"" + h.lib2.string() + "\xff\"\n");
  dirs = find_game_log_dirs(h.env);
  ASSERT_EQ(dirs.size(), 1u);
}

// With an empty home the screenshots folder still defaults to Documents under home, reported as
// not existing, and no log candidates are found.
TEST(GameFolderDiscovery, EmptyHomeFindsNothing) {
  TempDir tmp;
  DiscoveryEnv env;
  env.home = tmp.path();
  EXPECT_TRUE(find_game_log_dirs(env).empty());
  auto reply = detect_folders_reply(env);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["screenshots_dir"], (tmp.path() / "Documents" / "Velgan Derozivo" / "Screenshots").string());
  EXPECT_EQ((*reply)["screenshots_exists"], false);
  EXPECT_TRUE((*reply)["logs_candidates"].empty());

  // Without any home folder there is no Documents folder either.
  reply = detect_folders_reply(DiscoveryEnv{});
  ASSERT_TRUE(reply);
  EXPECT_TRUE((*reply)["screenshots_dir"].is_null());
  EXPECT_EQ((*reply)["screenshots_onedrive"], false);
}

// XDG_DOCUMENTS_DIR from user-dirs.dirs, with $HOME expanded, takes the place of Documents; its
// "OneDrive - Company" component sets the OneDrive flag.
TEST(GameFolderDiscovery, XdgDocumentsAndOneDrive) {
  TempDir tmp;
  DiscoveryEnv env;
  env.home = tmp.path();
  write(tmp.path() / ".config" / "user-dirs.dirs", "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/OneDrive - Company/Belgeler\"\n");
  auto shots = default_screenshots_dir(env);
  EXPECT_EQ(shots, tmp.path() / "OneDrive - Company" / "Belgeler" / "Velgan Derozivo" / "Screenshots");
  auto reply = detect_folders_reply(env);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["screenshots_onedrive"], true);
  EXPECT_EQ((*reply)["screenshots_exists"], false);

  // A path component named OneDrive in any case counts, as does "OneDrive - Company" above; a name
  // with extra letters in front or a shorter name does not.
  EXPECT_TRUE(path_in_onedrive("/home/u/OneDrive/Documents"));
  EXPECT_TRUE(path_in_onedrive("C:\\Users\\u\\onedrive\\x"));
  EXPECT_FALSE(path_in_onedrive("/home/u/MyOneDrive/x"));
  EXPECT_FALSE(path_in_onedrive("/home/u/OneDriv/x"));
}

}  // namespace
}  // namespace va
