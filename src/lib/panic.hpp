#pragma once
// Unrecoverable internal errors ("panics"). record_panic writes one shortened, redacted ERROR line
// (only when the log lock is free at once) and always leaves crash.flag beside the log, so the next
// start can tell the user. Every road to a panic goes through handle_panic: VA_FATAL, an exception
// escaping a thread body or a task (run_guarded), and std::terminate.
#include <filesystem>
#include <string>
#include <string_view>

namespace va {

// The program's handler. `file` is the source path of the failure (or the name of the thread or
// task an exception escaped from), `line` its line number (0 when there is none), `message` its
// text (empty when it had none). Does nothing until install_panic_hook ran.
void record_panic(std::string_view file, int line, std::string_view message);

// The text of the ERROR line record_panic writes, for example "panik: lib.rs:42 boom".
std::string panic_log_text(std::string_view file, int line, std::string_view message);

// Called by the opening sequence of the log: keeps `log_folder` for crash.flag and puts the
// program's handler in front of the previous terminate handler.
void install_panic_hook(const std::filesystem::path& log_folder);
void uninstall_panic_hook_for_tests();

// record_panic followed by what the platform's own handler does: a note on the standard error
// stream naming the thread, the place and the message.
void handle_panic(std::string_view file, int line, std::string_view message);

// Records a panic and ends the process with exit code 101. Used where the program cannot go on.
[[noreturn]] void fatal_at(std::string_view file, int line, std::string_view message);

}  // namespace va

#define VA_FATAL(msg) ::va::fatal_at(__FILE__, __LINE__, (msg))
