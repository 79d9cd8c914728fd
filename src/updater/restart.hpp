#pragma once
// Starting the program again after its executable was replaced: the process image is replaced by
// the new file with the original command line, so it keeps its process id. Every open descriptor
// above the standard three is closed on the way, which frees the single-instance lock for the new
// image and leaves it no database file, watch or connection of the old one.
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

// Marks every descriptor above 2 close-on-exec: with close_range where the kernel has it, else
// by listing /proc/self/fd. They stay open in this process.
void mark_descriptors_close_on_exec();
// The listing road alone, for kernels without close_range.
void mark_descriptors_by_listing();

// Replaces the process image by `executable` with `args`, every descriptor above 2 marked
// close-on-exec first. Returns only when that fails, with the system's reason.
std::string exec_program(const std::filesystem::path& executable, const std::vector<std::string>& args);

namespace detail {
// The system call exec_program ends with (execv). The test programs replace it, so that no code
// under test can replace a test process with another program.
extern int (*exec_file)(const char* path, char* const argv[]);
}  // namespace detail

}  // namespace va::updater
