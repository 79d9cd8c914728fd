#include "updater/restart.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

namespace va::updater {

namespace fs = std::filesystem;

namespace detail {
int (*exec_file)(const char* path, char* const argv[]) = ::execv;
}  // namespace detail

namespace {

std::mutex g_restart_mu;
std::optional<fs::path> g_restart;

}  // namespace

void mark_descriptors_by_listing() {
  // The listing's own descriptor is among those listed; it closes with the listing.
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
      char* end = nullptr;
      long fd = std::strtol(entry->d_name, &end, 10);
      if (end == entry->d_name || *end != '\0' || fd < 3 || fd == own) continue;
      int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
      if (flags >= 0 && !(flags & FD_CLOEXEC)) (void)::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(dir);
    return;
  }
  // Without /proc every number up to the limit is tried.
  long max = ::sysconf(_SC_OPEN_MAX);
  if (max < 0 || max > 65536) max = 65536;
  for (int fd = 3; fd < max; ++fd) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

void mark_descriptors_close_on_exec() {
  // Kernels before 5.11 lack the call or its flag and answer ENOSYS or EINVAL; the listing does
  // the same work there.
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
  mark_descriptors_by_listing();
}

std::optional<fs::path> running_executable() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  // The link names a removed file with this mark; there is nothing to replace then.
  const std::string deleted = " (deleted)";
  const std::string& s = p.native();
  if (s.size() > deleted.size() && s.compare(s.size() - deleted.size(), deleted.size(), deleted) == 0 &&
      !fs::exists(p, ec))
    return std::nullopt;
  return p;
}

std::vector<std::string> original_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t i = 0;
  while (i < all.size()) {
    size_t end = all.find('\0', i);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(i, end - i));
    i = end + 1;
  }
  return args;
}

void request_restart_after_loop(fs::path executable) {
  std::lock_guard lk(g_restart_mu);
  g_restart = std::move(executable);
}

std::optional<fs::path> take_requested_restart() {
  std::lock_guard lk(g_restart_mu);
  auto out = std::move(g_restart);
  g_restart.reset();
  return out;
}

std::string exec_program(const fs::path& executable, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  if (copy.empty()) copy.push_back(executable.string());
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  mark_descriptors_close_on_exec();
  detail::exec_file(executable.c_str(), argv.data());
  return std::strerror(errno);
}

}  // namespace va::updater
