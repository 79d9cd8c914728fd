#pragma once
// The diagnostics commands of the pages: diag_report (a task), diag_log_ui_error,
// diag_pending_crash and diag_clear_crash (on the calling thread). None of them is ever refused
// while a newer program version is required.
#include "lib/commands.hpp"

namespace va {

class UiErrorLimiter;

void register_diag_commands(CommandTable& table);

// The bodies of the three synchronous commands; the limiter is the process's own in the
// registered commands.
CommandReply diag_log_ui_error_reply(UiErrorLimiter& limiter, const nlohmann::json& args);
CommandReply diag_pending_crash_reply();
CommandReply diag_clear_crash_reply();

}  // namespace va
