#pragma once
// The single-instance guard used where there is no session bus: a lock file decides which
// process is the running instance, and a unix socket beside it carries a second launch's
// command line and working folder to it.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace va::platform {

class LocalInstanceGuard {
 public:
  using Handler = std::function<void(const std::vector<std::string>& args, const std::string& cwd)>;
  enum class Role { Primary, Forwarded, Failed };

  // Tries to become the running instance in `dir` (created with mode 0700). When another
  // process holds the lock, hands it `args` and `cwd` and answers Forwarded once it confirmed.
  static Role acquire(const std::filesystem::path& dir, const std::string& name, const std::vector<std::string>& args,
                      const std::string& cwd, std::unique_ptr<LocalInstanceGuard>& out);

  ~LocalInstanceGuard();
  // Serves second launches on the thread-default GLib main context; the handler runs there.
  bool listen(Handler handler);

  struct Impl;

 private:
  explicit LocalInstanceGuard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Frame of one hand-over: a JSON object {args, cwd} on one line. Exposed for tests.
std::string encode_handover(const std::vector<std::string>& args, const std::string& cwd);
bool decode_handover(const std::string& line, std::vector<std::string>& args, std::string& cwd);

}  // namespace va::platform
