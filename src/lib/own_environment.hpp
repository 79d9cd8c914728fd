#pragma once
// Variables the program puts into its own environment for itself and for the processes it starts
// for its own work (the web engine's page and network processes). The programs it starts for the
// user (the browser, the file manager) or in its own place (a new build on trial, the image after
// an update) get the user's environment: the program's own values are left out of theirs, while a
// value the user set is passed on as it stands.
#include <string>
#include <string_view>
#include <vector>

namespace va {

// Sets `name` to `value` unless the environment holds the name already, whose value then stands;
// true when it set it. Call it before other threads read the environment.
bool set_own_environment_variable(const char* name, const char* value);

// The names the program set itself and has not taken out again.
std::vector<std::string> own_environment_names();

// Whether `entry`, one "NAME=value" entry of an environment, is one the program set itself.
bool is_own_environment_entry(std::string_view entry);

// Takes the program's own variables out of its environment again (the user's stay), so an image
// that replaces this process sees the user's environment and makes its own choices.
void forget_own_environment();

}  // namespace va
