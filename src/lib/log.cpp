#include "lib/log.hpp"

// Placeholder until the log writer lands: before the log file is open every line is dropped,
// which is also the writer's own behaviour before its opening sequence.
namespace va {
void log_line(LogLevel, std::string_view) {}
void open_log(const std::optional<std::filesystem::path>&) {}
std::optional<std::filesystem::path> log_folder() { return std::nullopt; }
std::optional<std::filesystem::path> log_file_path() { return std::nullopt; }
}  // namespace va
