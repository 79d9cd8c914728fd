// A program that updates itself the way the program does: built twice with different markers,
// the first build replaces its own executable by the package it is given and starts it again in
// the same process; the second build reports, removes the kept old build and ends.
//   update_reexec <package file> <signature text file> <key text file> <version>
// Each build prints "<marker> <process id>"; the first also prints the number of a descriptor it
// left open without close-on-exec, and the second whether that descriptor is still open and
// whether the old build was kept beside it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "updater/extension.hpp"
#include "updater/restart.hpp"

#ifndef VA_REEXEC_MARKER
#error "VA_REEXEC_MARKER names the build"
#endif

namespace {

std::string slurp(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("%s %d\n", VA_REEXEC_MARKER, static_cast<int>(::getpid()));
  if (std::string(VA_REEXEC_MARKER) != "first") {
    if (argc > 5) std::printf("descriptor %s\n", ::fcntl(std::atoi(argv[5]), F_GETFD) < 0 ? "closed" : "open");
    // The program stands in for the main page's load here: the kept old build goes now.
    if (auto exe = va::updater::running_executable()) {
      std::error_code ec;
      std::printf("kept copy %s\n", std::filesystem::exists(va::updater::kept_copy_path(*exe), ec) ? "present" : "absent");
      va::updater::remove_kept_copy(*exe);
    }
    return 0;
  }
  if (argc != 5) return 2;
  int fd = ::open("/dev/null", O_RDONLY);
  va::updater::UpdateHandle update;
  update.version = argv[4];
  update.signature = slurp(argv[2]);
  update.public_key = slurp(argv[3]);
  auto exe = va::updater::running_executable();
  if (!exe) return 3;
  auto installed = va::updater::install_update(update, slurp(argv[1]), *exe);
  if (!installed) {
    std::printf("%s\n", installed.error().c_str());
    return 1;
  }
  auto args = va::updater::original_arguments();
  args.push_back(std::to_string(fd));
  std::fflush(stdout);
  auto why = va::updater::exec_program(*exe, args);
  std::printf("exec failed: %s\n", why.c_str());
  return 1;
}
