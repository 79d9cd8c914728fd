#pragma once
// The program's own log file: one line per record, written by every subsystem through log_line.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace va {

enum class LogLevel : int { Info = 0, Warn = 1, Error = 2 };

// Writes one line; does nothing before the log file is open. Never fails towards the caller.
void log_line(LogLevel level, std::string_view text);

inline void log_info(std::string_view text) { log_line(LogLevel::Info, text); }
inline void log_warn(std::string_view text) { log_line(LogLevel::Warn, text); }
inline void log_error(std::string_view text) { log_line(LogLevel::Error, text); }

// Opening sequence, run once at start-up before the first line: keeps the folder, opens
// velgan-atlas.log for appending and installs the panic handler. A folder of none leaves the
// program without a log file and without a panic handler.
void open_log(const std::optional<std::filesystem::path>& folder);

// The folder kept by open_log, if any.
std::optional<std::filesystem::path> log_folder();
// The current log file's path, or none when no log file is open.
std::optional<std::filesystem::path> log_file_path();

}  // namespace va
