// A program that exits 0 only when it is started the way the installation tries a new build: with
// the shared library beside it (without it the loader ends it before main), no display named in
// its environment and no descriptor open but the standard three.
#include <dirent.h>

#include <cstdlib>
#include <cstring>

extern "C" int update_beside_answer();

int main() {
  if (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY")) return 3;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return 4;
  int others = 0;
  while (const dirent* entry = ::readdir(dir)) {
    int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] != '.' && fd > 2 && fd != ::dirfd(dir)) ++others;
  }
  ::closedir(dir);
  if (others != 0) return 5;
  return update_beside_answer();
}
