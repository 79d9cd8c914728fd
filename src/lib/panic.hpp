#pragma once
// Unrecoverable internal errors. record_panic writes one shortened, redacted ERROR line (only when
// the log lock is free at once) and always leaves crash.flag beside the log.
#include <string_view>

namespace va {

// `file` is the source path of the failure, `message` its text (empty when it had none).
void record_panic(std::string_view file, int line, std::string_view message);

// Records a panic and ends the process. Used where the program cannot go on.
[[noreturn]] void fatal_at(std::string_view file, int line, std::string_view message);

}  // namespace va

#define VA_FATAL(msg) ::va::fatal_at(__FILE__, __LINE__, (msg))
