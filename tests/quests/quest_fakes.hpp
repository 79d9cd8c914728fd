#pragma once
// Small fakes of the shell's services for the quest tests, and a unique temporary folder.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/app.hpp"
#include "lib/log.hpp"

namespace va::quests::fakes {

struct Emitted {
  std::string event;
  nlohmann::json payload;
  std::string text;  // the payload as the pages receive it
};

class RecordingSink : public EventSink {
 public:
  bool emit(std::string_view event, std::string_view payload_json) override {
    std::lock_guard lk(mu);
    events.push_back({std::string(event), nlohmann::json::parse(payload_json), std::string(payload_json)});
    return succeed;
  }
  bool emit_to(std::string_view, std::string_view event, std::string_view payload_json) override {
    return emit(event, payload_json);
  }
  std::vector<Emitted> taken() {
    std::lock_guard lk(mu);
    return events;
  }
  std::mutex mu;
  std::vector<Emitted> events;
  std::atomic<bool> succeed{true};
};

class RecordingOpener : public Opener {
 public:
  bool open_url(const std::string& url) override {
    urls.push_back(url);
    return succeed;
  }
  bool open_path(const std::filesystem::path&) override { return false; }
  std::vector<std::string> urls;
  bool succeed = true;
};

inline std::filesystem::path unique_temp_dir(const std::string& tag) {
  static std::atomic<int> n{0};
  auto dir = std::filesystem::temp_directory_path() /
             ("va-quests-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Reads the program's log lines written after it was made. The log opens once per process, so the
// first capture opens it in a temporary folder and later ones share that file.
class LogCapture {
 public:
  LogCapture() {
    if (!log_file_path()) open_log(unique_temp_dir("log"));
    auto path = log_file_path();
    if (path) {
      path_ = *path;
      std::error_code ec;
      start_ = std::filesystem::file_size(path_, ec);
      if (ec) start_ = 0;
    }
  }
  // Lines since the capture began that contain `needle`.
  std::vector<std::string> lines_with(const std::string& needle) const {
    std::vector<std::string> out;
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(start_));
    std::string line;
    while (std::getline(in, line)) {
      if (line.find(needle) != std::string::npos) out.push_back(line);
    }
    return out;
  }

 private:
  std::filesystem::path path_;
  uintmax_t start_ = 0;
};

}  // namespace va::quests::fakes
