/*
 * Answers a first argument of exactly `--version` by printing the build version. Returns 1 when
 * writing or flushing fails, and none for any other command line.
 */
#include "app/version_request.hpp"

#include <cstdio>
#include <cstring>

#include "build_settings.hpp"

namespace va {

std::optional<int> answer_version_request(int argc, char** argv) {
  if (argc < 2 || !argv[1] || std::strcmp(argv[1], "--version") != 0) return std::nullopt;
  bool written = std::fputs(build::version, stdout) >= 0 && std::fputc('\n', stdout) != EOF;
  written = std::fflush(stdout) == 0 && written;
  return written ? 0 : 1;
}

}  // namespace va
