#pragma once
// One desktop notification through the shell's notification service. Callers run it on a
// short-lived thread of their own; a failure is logged and otherwise ignored.
#include <optional>
#include <string>

namespace va {

class AppHandle;

void show_desktop_notification(AppHandle& app, const std::string& title, const std::optional<std::string>& body,
                               bool sound);

}  // namespace va
