#pragma once
// Deep links of the program's URL schemes. The shell registers one DeepLinks object in the
// registry; the account side listens for new links ("deep-link://new-url", a JSON array of URL
// texts) and asks for the links the process was started with.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace va {

inline constexpr const char* kDeepLinkEvent = "deep-link://new-url";

// The one deep link of a command line (program path first): exactly one argument after the path,
// an absolute URL whose scheme is one of `schemes` (compared without regard to letter case), with
// no control characters or blanks. Anything else gives none.
std::optional<std::string> deep_link_from_args(const std::vector<std::string>& args,
                                               const std::vector<std::string>& schemes);

class DeepLinks {
 public:
  using Listener = std::function<void(const nlohmann::json& urls)>;

  explicit DeepLinks(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}

  const std::vector<std::string>& schemes() const { return schemes_; }

  // Remembers the link of the process's own command line, if it carries one.
  void set_started_with(const std::vector<std::string>& args);
  // The links the process was started with (empty or one).
  std::vector<std::string> started_with() const;

  // Listeners are called on the publishing thread, in the order they were added.
  int listen(Listener fn);
  void unlisten(int id);

  // Publishes the link of a second launch's command line; returns whether there was one.
  bool handle_args(const std::vector<std::string>& args);

 private:
  void publish(const std::vector<std::string>& urls);

  std::vector<std::string> schemes_;
  mutable std::mutex mu_;
  std::vector<std::string> started_;
  std::vector<std::pair<int, Listener>> listeners_;
  int next_id_ = 1;
};

}  // namespace va
