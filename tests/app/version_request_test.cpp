// "--version": the built program answers with its version alone, before anything else starts, and
// any other command line goes on to the program.
#include "app/version_request.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "build_settings.hpp"
#include "support/temp_dir.hpp"

namespace va {
namespace {

namespace fs = std::filesystem;

TEST(VersionRequest, OnlyAFirstArgumentOfExactlyVersionIsAnswered) {
  const std::vector<std::vector<std::string>> others = {
      {"velgan-atlas"}, {"velgan-atlas", "--versions"}, {"velgan-atlas", "-v"},
      {"velgan-atlas", "zeduziravar://open", "--version"}, {"velgan-atlas", ""}};
  for (const auto& words : others) {
    std::vector<char*> argv;
    for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    EXPECT_EQ(answer_version_request(static_cast<int>(words.size()), argv.data()), std::nullopt) << words.back();
  }
}

TEST(VersionRequest, TheBuiltProgramPrintsItsVersionAndStartsNothing) {
#ifndef VA_PROGRAM_FILE
  GTEST_SKIP() << "built without the program";
#else
  // A home of its own: no display, and state, data, configuration and cache folders that must stay
  // as they are (an empty log folder among them).
  test::TempDir home;
  test::TempDir out;
  fs::create_directory(home / "state");
  const std::string h = home.path().string();
  const std::string command = "env -i PATH=/usr/bin:/bin HOME='" + h + "' XDG_STATE_HOME='" + h +
                              "/state' XDG_DATA_HOME='" + h + "/data' XDG_CONFIG_HOME='" + h +
                              "/config' XDG_CACHE_HOME='" + h + "/cache' XDG_RUNTIME_DIR='" + h +
                              "/run' timeout 60 '" VA_PROGRAM_FILE "' --version 2>'" + (out / "stderr").string() +
                              "' </dev/null";
  std::string printed;
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) printed.append(buf, n);
  const int status = ::pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << printed;
  EXPECT_EQ(printed, std::string(build::version) + "\n");
  EXPECT_EQ(test::read_file(out / "stderr"), "");
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(home.path()))
    left.push_back(fs::relative(entry.path(), home.path()).string());
  EXPECT_EQ(left, std::vector<std::string>{"state"}) << "no log file, no folder of the program's";
#endif
}

}  // namespace
}  // namespace va
