#pragma once
// File helpers for paths the user chose: validating an export or import path, and replacing a
// file's content so that a failed or interrupted write never leaves a half-written or foreign file
// under the target name.
#include <filesystem>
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

}  // namespace va
