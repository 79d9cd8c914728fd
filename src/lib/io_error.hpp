#pragma once
// Names of operating-system error kinds as they appear in log lines and messages, for example
// NotFound or PermissionDenied.
#include <string>
#include <system_error>

namespace va {

// The kind's CamelCase name; an error that fits no specific kind is "Uncategorized".
std::string io_error_kind_name(const std::error_code& ec);

}  // namespace va
