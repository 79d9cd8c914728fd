/*
 * Keeps, under one mutex, the names of the environment variables the program set itself, so they
 * can be recognised in an entry and unset again.
 */
#include "lib/own_environment.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace va {

namespace {

std::mutex g_mu;
std::vector<std::string>& own_names() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

bool set_own_environment_variable(const char* name, const char* value) {
  std::lock_guard lk(g_mu);
  // A name already present, even with an empty value, belongs to the user and keeps its value; it
  // is never recorded as the program's own.
  if (std::getenv(name)) return false;
  if (::setenv(name, value, 1) != 0) return false;
  auto& names = own_names();
  if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
  return true;
}

std::vector<std::string> own_environment_names() {
  std::lock_guard lk(g_mu);
  return own_names();
}

bool is_own_environment_entry(std::string_view entry) {
  std::lock_guard lk(g_mu);
  for (const auto& name : own_names()) {
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=') return true;
  }
  return false;
}

void forget_own_environment() {
  std::lock_guard lk(g_mu);
  for (const auto& name : own_names()) ::unsetenv(name.c_str());
  own_names().clear();
}

}  // namespace va
