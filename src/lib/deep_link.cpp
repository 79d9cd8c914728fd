/*
 * Recognizes a deep link given as the second of exactly two arguments and delivers it to
 * registered listeners. DeepLinks keeps the link found at start and a list of id-tagged listeners
 * under one mutex; handle_args checks later argument lists, and publish hands each accepted link
 * to every listener as a JSON array.
 */
#include "lib/deep_link.hpp"

#include <algorithm>
#include <cctype>

namespace va {

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// RFC 3986: a scheme is a letter followed by letters, digits, "+", "-" or ".".
bool valid_scheme(const std::string& s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  });
}

}  // namespace

std::optional<std::string> deep_link_from_args(const std::vector<std::string>& args,
                                               const std::vector<std::string>& schemes) {
  if (args.size() != 2) return std::nullopt;
  const std::string& url = args[1];
  // A link longer than any sign-in return could be is not ours to hand around.
  if (url.size() > 8192) return std::nullopt;
  // Spaces, control bytes and DEL reject the link; bytes above 0x7f pass.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  }
  auto colon = url.find(':');
  // At least one character must follow the colon: "app:" is rejected, "app:x" passes.
  if (colon == std::string::npos || colon + 1 >= url.size()) return std::nullopt;
  std::string scheme = url.substr(0, colon);
  if (!valid_scheme(scheme)) return std::nullopt;
  // Schemes compare case-insensitively, but the returned url keeps its original case.
  scheme = lower(scheme);
  for (const auto& s : schemes) {
    if (lower(s) == scheme) return url;
  }
  return std::nullopt;
}

void DeepLinks::set_started_with(const std::vector<std::string>& args) {
  auto link = deep_link_from_args(args, schemes_);
  std::lock_guard lk(mu_);
  // Each call replaces the earlier start link; with no link the list ends empty.
  started_.clear();
  if (link) started_.push_back(*link);
}

std::vector<std::string> DeepLinks::started_with() const {
  std::lock_guard lk(mu_);
  return started_;
}

int DeepLinks::listen(Listener fn) {
  std::lock_guard lk(mu_);
  // Ids come from an increasing counter, so unlisten(id) removes just that entry; an unknown id
  // removes nothing.
  int id = next_id_++;
  listeners_.emplace_back(id, std::move(fn));
  return id;
}

void DeepLinks::unlisten(int id) {
  std::lock_guard lk(mu_);
  listeners_.erase(std::remove_if(listeners_.begin(), listeners_.end(),
                                  [id](const auto& p) { return p.first == id; }),
                   listeners_.end());
}

bool DeepLinks::handle_args(const std::vector<std::string>& args) {
  auto link = deep_link_from_args(args, schemes_);
  if (!link) return false;
  publish({*link});
  return true;
}

void DeepLinks::publish(const std::vector<std::string>& urls) {
  std::vector<Listener> copy;
  {
    std::lock_guard lk(mu_);
    // Listeners are copied under the lock, so one removed while publish runs may still receive
    // this payload.
    for (const auto& [id, fn] : listeners_) copy.push_back(fn);
  }
  nlohmann::json payload = urls;
  // Listeners run outside the lock so one may add or remove listeners itself.
  for (const auto& fn : copy) fn(payload);
}

}  // namespace va
