#pragma once
// Shared pieces of the remote-configuration tests: an event sink that keeps what it was given and
// can refuse, and a way to make a parsed record from a document text.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_config/remote_config.hpp"
#include "lib/app.hpp"

namespace va::test {

class RemoteSink final : public EventSink {
 public:
  bool emit(std::string_view event, std::string_view payload) override {
    std::lock_guard lk(mu_);
    events_.push_back({std::string(event), nlohmann::ordered_json::parse(payload)});
    return succeed;
  }
  bool emit_to(std::string_view, std::string_view event, std::string_view payload) override {
    return emit(event, payload);
  }
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events() {
    std::lock_guard lk(mu_);
    return events_;
  }
  std::atomic<bool> succeed{true};

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events_;
};

inline RemoteConfig config_of(const char* document) {
  return parse_remote_config(nlohmann::json::parse(document), "1.1.2");
}

}  // namespace va::test
