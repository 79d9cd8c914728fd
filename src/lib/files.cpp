#include "lib/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

namespace va {

namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

tl::unexpected<Error> write_failed(const char* what, int err) {
  return tl::unexpected(Error("write_failed", std::string(what) + ": " + std::strerror(err)));
}

}  // namespace

Result<std::string> check_json_path(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return fail("invalid_path");
  // The last component that is a name; empty components (doubled or trailing separators) and
  // "." do not count.
  std::string_view last;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view comp = path.substr(i, j - i);
    if (!comp.empty() && comp != ".") last = comp;
    i = j + 1;
  }
  if (last.empty() || last == "..") return fail("invalid_path");
  size_t dot = last.rfind('.');
  // A name whose only dot is its first character (".json") has no extension.
  if (dot == std::string_view::npos || dot == 0) return fail("invalid_path");
  if (!iequals(last.substr(dot + 1), "json")) return fail("invalid_path");
  return std::string(path);
}

Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
  std::filesystem::path name = target.filename();
  if (name.empty() || name == "." || name == "..") return tl::unexpected(Error("write_failed", "no file name"));
  std::filesystem::path folder = target.parent_path();
  std::filesystem::path tmp = target;
  tmp += ".tmp";

  int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(tmp.c_str(), flags, 0600);
  if (fd < 0 && errno == EEXIST) {
    // A temporary left by an interrupted earlier write, or something planted in its place: the
    // name itself is removed (a link is never followed) and the file made anew.
    ::unlink(tmp.c_str());
    fd = ::open(tmp.c_str(), flags, 0600);
  }
  if (fd < 0) return write_failed("create", errno);

  auto abandon = [&](const char* what, int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return write_failed(what, err);
  };
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      return abandon("write", errno);
    }
    off += static_cast<size_t>(w);
  }
  if (::fsync(fd) != 0) return abandon("fsync", errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return write_failed("close", err);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return write_failed("rename", err);
  }
  // The rename is durable only once the folder's entry is on the disk. The new content is in
  // place either way, so a folder that cannot be flushed does not fail the write.
  int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

std::optional<ReadableFile> ReadableFile::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  return ReadableFile(fd, static_cast<uint64_t>(st.st_size));
}

ReadableFile::ReadableFile(ReadableFile&& other) noexcept : fd_(other.fd_), size_(other.size_) { other.fd_ = -1; }

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    size_ = other.size_;
    other.fd_ = -1;
  }
  return *this;
}

ReadableFile::~ReadableFile() {
  if (fd_ >= 0) ::close(fd_);
}

ssize_t ReadableFile::read_some(char* buf, size_t len) {
  ssize_t n;
  do {
    n = ::read(fd_, buf, len);
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace va
