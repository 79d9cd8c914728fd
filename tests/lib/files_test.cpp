/*
 * Tests check_json_path and write_file_atomic inside temporary folders. The path check accepts
 * only absolute paths to a .json file, with any case of the extension. The atomic write replaces
 * the content, leaves mode 0600 and no temporary file. It also fails without harm on a missing
 * folder, a folder it cannot write to, a link planted at its temporary name, and a target that is
 * a non-empty folder.
 */
#include "lib/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace va {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

TEST(CheckJsonPath, AcceptsAbsoluteJsonFilesOnly) {
  // Accepted paths come back exactly as given. Doubled slashes, a trailing slash and a name like
  // "..json" are accepted.
  for (const char* ok : {"/home/me/progress.JSON", "/data/x.json", "/data//x.Json", "/data/x.json/", "/a/..json"}) {
    auto r = check_json_path(ok);
    ASSERT_TRUE(r) << ok;
    EXPECT_EQ(*r, ok);
  }
  // Relative paths, the bare root, wrong or extra suffixes, ".json" on its own as a name, ".." and
  // drive-letter paths are all refused with "invalid_path".
  for (const char* bad : {"progress.json", "./x.json", "", "/", "/dir/x.txt", "/dir/.json", "/dir/x.json.bak",
                          "/dir/..", "/dir/x", "C:\\dir\\x.json", "C:/data/x.json"}) {
    auto r = check_json_path(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().code, "invalid_path");
  }
}

TEST(WriteFileAtomic, ReplacesContentAndLeavesNoTemporary) {
  TempDir dir;
  auto target = dir / "out.json";
  write_file(target, "old content that is longer");
  ASSERT_TRUE(write_file_atomic(target, "{\"new\":1}"));
  EXPECT_EQ(read_file(target), "{\"new\":1}");
  EXPECT_FALSE(std::filesystem::exists(dir / "out.json.tmp"));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The new file has mode 0600 whatever the file it replaced had.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WriteFileAtomic, MissingFolderFailsAndCreatesNothing) {
  TempDir dir;
  auto r = write_file_atomic(dir / "absent" / "out.json", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "write_failed");
  // The parent folder is not created on failure.
  EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
}

TEST(WriteFileAtomic, PlantedLinkAtTheTemporaryNameIsNeverFollowed) {
  TempDir dir;
  auto victim = dir / "victim.txt";
  write_file(victim, "keep me");
  std::filesystem::create_symlink(victim, dir / "out.json.tmp");
  ASSERT_TRUE(write_file_atomic(dir / "out.json", "new"));
  // The link is neither written through nor kept: the victim is untouched, and the target ends up
  // a regular file.
  EXPECT_EQ(read_file(victim), "keep me");
  EXPECT_EQ(read_file(dir / "out.json"), "new");
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "out.json"));
}

TEST(WriteFileAtomic, FailedRenameKeepsTheOldTargetAndRemovesTheTemporary) {
  TempDir dir;
  // A non-empty folder in the target's place cannot be replaced by a file.
  std::filesystem::create_directories(dir / "out.json" / "inside");
  auto r = write_file_atomic(dir / "out.json", "new");
  ASSERT_FALSE(r);
  // The folder and its content survive, and no temporary file is left after the failed rename.
  EXPECT_TRUE(std::filesystem::is_directory(dir / "out.json" / "inside"));
  EXPECT_FALSE(std::filesystem::exists(dir / "out.json.tmp"));
}

TEST(WriteFileAtomic, UnwritableFolderFails) {
  // The superuser can write to the folder despite its mode, so the test would not fail there.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  TempDir dir;
  auto locked = dir / "locked";
  std::filesystem::create_directories(locked);
  write_file(locked / "out.json", "old");
  std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  auto r = write_file_atomic(locked / "out.json", "new");
  // The permissions are restored before the assertions so that TempDir can still remove the folder
  // if one fails.
  std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
  ASSERT_FALSE(r);
  EXPECT_EQ(read_file(locked / "out.json"), "old");
}

}  // namespace
}  // namespace va
