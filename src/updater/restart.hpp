#pragma once
// Starting the program again after its executable was replaced: the process image is replaced by
// the new file with the original command line, so it keeps its process id. Every open descriptor
// is closed on the way, which frees the single-instance lock for the new image.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace va::updater {

// The file the running process was started from (the target of /proc/self/exe), none when it
// cannot be read or the file was removed meanwhile.
std::optional<std::filesystem::path> running_executable();

// The process's own command line, as it was given (from /proc/self/cmdline).
std::vector<std::string> original_arguments();

// Records that the run function should start `executable` once the event loop has ended.
void request_restart_after_loop(std::filesystem::path executable);
// The recorded restart, taken out; none when no restart was asked for.
std::optional<std::filesystem::path> take_requested_restart();

// Replaces the process image by `executable` with `args`. Returns only when that fails, with
// the system's reason.
std::string exec_program(const std::filesystem::path& executable, const std::vector<std::string>& args);

}  // namespace va::updater
