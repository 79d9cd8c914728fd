#pragma once
// File helpers for paths the user chose: validating an export or import path, and replacing a
// file's content so that a failed or interrupted write never leaves a half-written or foreign file
// under the target name.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace va {

// The same path, unchanged, when it is absolute, names a file and that file's extension is
// "json" in any case; otherwise the error code "invalid_path".
Result<std::string> check_json_path(std::string_view path);

// Writes `bytes` to the sibling "<name>.tmp" (created exclusively, mode 0600, never through a
// link), flushes it to the disk, renames it over `target` and flushes the folder. On failure the
// target keeps its old content (or stays absent), the temporary file is removed, and the error
// code is "write_failed" with the system's reason as detail.
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// A regular file open for reading, closed when the owner goes. Readers of files the user named
// (a progress file, the game's logs) share it, so each refuses a named pipe or a device the same way.
class ReadableFile {
 public:
  // Opens without blocking and keeps the file only when it is a regular one: a named pipe would
  // otherwise hold the reading thread until someone writes to it. None when it cannot be opened
  // or is no regular file.
  static std::optional<ReadableFile> open(const std::filesystem::path& path);

  ReadableFile(ReadableFile&& other) noexcept;
  ReadableFile& operator=(ReadableFile&& other) noexcept;
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;
  ~ReadableFile();

  int fd() const { return fd_; }
  // The size when it was opened.
  uint64_t size() const { return size_; }
  // One read, retried while a signal interrupts it: the bytes read, 0 at the end, -1 on an error.
  ssize_t read_some(char* buf, size_t len);

 private:
  ReadableFile(int fd, uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace va
