// Replacing the running executable and starting it again in the same process: a small program,
// copied into a folder of its own, installs a second build of itself, signed with a test key.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "support/minisign_keys.hpp"
#include "updater/extension.hpp"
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
  write_bytes(dir / "package", second);
  write_bytes(dir / "signature", test::test_key().sign(second, std::string("timestamp:1\tversion:2.0.0 platform:") + kPlatformKey));
  write_bytes(dir / "key", test::test_key().public_key_text());

  std::string out = run("'" + program.string() + "' '" + (dir / "package").string() + "' '" +
                        (dir / "signature").string() + "' '" + (dir / "key").string() + "' 2.0.0");
  std::istringstream lines(out);
  std::string first_marker, second_marker;
  int first_pid = 0, second_pid = -1;
  lines >> first_marker >> first_pid >> second_marker >> second_pid;
  std::string descriptor_line, kept_line;
  std::getline(lines >> std::ws, descriptor_line);
  std::getline(lines >> std::ws, kept_line);
  EXPECT_EQ(first_marker, "first") << out;
  EXPECT_EQ(second_marker, "second") << out;
  EXPECT_EQ(first_pid, second_pid) << out;
  EXPECT_EQ(descriptor_line, "descriptor closed") << out;
  EXPECT_EQ(kept_line, "kept copy present") << out;
  EXPECT_FALSE(fs::exists(dir / ".velgan-atlas.previous")) << "removed once the new build ran";
  EXPECT_EQ(read_bytes(program), second);
  EXPECT_EQ(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4) << "no temporary left";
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

}  // namespace
}  // namespace va::updater
