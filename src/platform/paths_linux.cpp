#include "platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

namespace va::platform {

std::optional<std::string> system_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

namespace {

// The XDG rules: a variable counts only when it holds an absolute path; otherwise the default
// below the home folder applies. An empty or relative HOME resolves nothing.
std::optional<std::filesystem::path> base_dir(const EnvFn& env, const char* var, const char* home_rel) {
  if (auto v = env(var); v && !v->empty() && (*v)[0] == '/') return std::filesystem::path(*v);
  auto home = env("HOME");
  if (!home || home->empty()) {
    // Fall back to the account's home folder, as GLib does, only when HOME is unset.
    if (home) return std::nullopt;
    struct passwd* pw = getpwuid(getuid());
    if (!pw || !pw->pw_dir || pw->pw_dir[0] != '/') return std::nullopt;
    return std::filesystem::path(pw->pw_dir) / home_rel;
  }
  if ((*home)[0] != '/') return std::nullopt;
  return std::filesystem::path(*home) / home_rel;
}

}  // namespace

std::optional<std::filesystem::path> app_data_dir(const std::string& identifier, const EnvFn& env) {
  auto base = base_dir(env, "XDG_DATA_HOME", ".local/share");
  if (!base) return std::nullopt;
  return *base / identifier;
}

std::optional<std::filesystem::path> log_dir(const std::string& identifier, const EnvFn& env) {
  auto base = base_dir(env, "XDG_STATE_HOME", ".local/state");
  if (!base) return std::nullopt;
  return *base / identifier / "logs";
}

std::optional<std::filesystem::path> runtime_dir(const EnvFn& env) {
  if (auto v = env("XDG_RUNTIME_DIR"); v && !v->empty() && (*v)[0] == '/') return std::filesystem::path(*v);
  return std::nullopt;
}

std::optional<std::filesystem::path> executable_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe.parent_path();
}

AppPaths resolve_app_paths(const std::string& identifier, const EnvFn& env) {
  AppPaths p;
  p.app_data_dir = app_data_dir(identifier, env);
  p.log_dir = log_dir(identifier, env);
  p.resource_dir = executable_dir();
  return p;
}

}  // namespace va::platform
