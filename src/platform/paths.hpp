#pragma once
// Where the program keeps its files on this desktop: the XDG base folders joined with the
// application identifier, and the folder of the running executable for the resources.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "lib/app.hpp"

namespace va::platform {

// Looks up an environment variable; tests pass their own.
using EnvFn = std::function<std::optional<std::string>(const char*)>;
std::optional<std::string> system_env(const char* name);

// $XDG_DATA_HOME (absolute) or $HOME/.local/share, joined with the identifier.
std::optional<std::filesystem::path> app_data_dir(const std::string& identifier, const EnvFn& env = system_env);
// $XDG_STATE_HOME (absolute) or $HOME/.local/state, joined with the identifier and "logs".
std::optional<std::filesystem::path> log_dir(const std::string& identifier, const EnvFn& env = system_env);
// $XDG_RUNTIME_DIR when it is an absolute path, for sockets and lock files.
std::optional<std::filesystem::path> runtime_dir(const EnvFn& env = system_env);
// The folder that holds the running executable.
std::optional<std::filesystem::path> executable_dir();

AppPaths resolve_app_paths(const std::string& identifier, const EnvFn& env = system_env);

}  // namespace va::platform
