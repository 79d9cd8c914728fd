// Replacing the running executable and starting it again in the same process: a small program,
// copied into a folder of its own, installs a second build of itself, signed with a test key.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/minisign_keys.hpp"
#include "updater/extension.hpp"
#include "updater/restart.hpp"
#include "support/temp_dir.hpp"

namespace va::updater {
namespace {

namespace fs = std::filesystem;

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

TEST(UpdateReexec, TheSameProcessRunsTheNewBuild) {
  const fs::path built = fs::path(VA_BINARY_DIR) / "tests";
  test::TempDir dir;
  const fs::path program = dir / "velgan-atlas";
  fs::copy_file(built / "update_reexec_first", program);
  const std::string second = read_bytes(built / "update_reexec_second");
  // A kept copy left from an earlier update: the program that runs takes its place.
  write_bytes(dir / ".velgan-atlas.previous", "stale");
  write_bytes(dir / "package", second);
  write_bytes(dir / "signature", test::test_key().sign(second, std::string("timestamp:1\tversion:2.0.0 platform:") + kPlatformKey));
  write_bytes(dir / "key", test::test_key().public_key_text());

  std::string out = run("'" + program.string() + "' '" + (dir / "package").string() + "' '" +
                        (dir / "signature").string() + "' '" + (dir / "key").string() + "' 2.0.0");
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 7u) << out;
  EXPECT_EQ(lines[0].rfind("first ", 0), 0u) << out;
  EXPECT_EQ(lines[2], "second " + lines[0].substr(6)) << "the same process: " << out;
  // The old image's connections closed once the worker's transaction was committed, so the new
  // one finds no write-ahead log and the committed row; it was handed no descriptor above 2.
  const std::vector<std::string> expected = {"databases closed", "descriptors none", "wal left none", "rows 1",
                                             "kept copy " + std::to_string(fs::file_size(built / "update_reexec_first"))};
  const std::vector<std::string> seen = {lines[1], lines[3], lines[4], lines[5], lines[6]};
  EXPECT_EQ(seen, expected) << out;
  EXPECT_FALSE(fs::exists(dir / ".velgan-atlas.previous")) << "removed once the new build ran";
  EXPECT_EQ(read_bytes(program), second);
  EXPECT_EQ(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 8)
      << "the program, its three inputs, three databases and the log; no temporary left";
}

TEST(UpdateReexec, AnotherTrustedVersionLeavesTheProgramAlone) {
  const fs::path built = fs::path(VA_BINARY_DIR) / "tests";
  test::TempDir dir;
  const fs::path program = dir / "velgan-atlas";
  fs::copy_file(built / "update_reexec_first", program);
  const std::string first = read_bytes(program);
  const std::string second = read_bytes(built / "update_reexec_second");
  write_bytes(dir / "package", second);
  write_bytes(dir / "signature", test::test_key().sign(second, std::string("version:1.9.0 platform:") + kPlatformKey));
  write_bytes(dir / "key", test::test_key().public_key_text());
  std::string out = run("'" + program.string() + "' '" + (dir / "package").string() + "' '" +
                        (dir / "signature").string() + "' '" + (dir / "key").string() + "' 2.0.0");
  EXPECT_NE(out.find("install_failed"), std::string::npos) << out;
  EXPECT_EQ(out.find("second"), std::string::npos) << out;
  EXPECT_EQ(read_bytes(program), first);
}

TEST(UpdateReexec, EveryDescriptorAboveTwoIsMarkedCloseOnExecAndStaysOpen) {
  struct Road {
    const char* name;
    void (*mark)();
  };
  for (const Road& road : {Road{"close_range", mark_descriptors_close_on_exec},
                           Road{"listing /proc/self/fd", mark_descriptors_by_listing}}) {
    SCOPED_TRACE(road.name);
    // The standard three are open and passed on at exec, whatever the test was started with.
    for (int fd = 0; fd <= 2; ++fd) {
      if (::fcntl(fd, F_GETFD) < 0) {
        ASSERT_EQ(::open("/dev/null", O_RDWR), fd);
      }
      ASSERT_EQ(::fcntl(fd, F_SETFD, 0), 0);
    }
    int fds[3] = {::open("/dev/null", O_RDONLY), ::dup(0), ::open("/dev/null", O_RDONLY | O_CLOEXEC)};
    road.mark();
    for (int fd : fds) EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC) << fd;
    for (int fd = 0; fd <= 2; ++fd) EXPECT_EQ(::fcntl(fd, F_GETFD), 0) << fd << ": the standard three are left alone";
    for (int fd : fds) ::close(fd);
  }
}

}  // namespace
}  // namespace va::updater
