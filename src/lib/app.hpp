#pragma once
// The application handle that commands, workers and tasks are given: the registry of shared
// objects, the event road to the pages, and the operating-system services the core uses. The
// shell fills it in at start; tests build one with fakes.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/registry.hpp"

namespace va {

// Pushes named events with JSON payloads to the pages. Returns false when the event could not be
// handed to the windows.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual bool emit(std::string_view event, const nlohmann::json& payload) = 0;
  virtual bool emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) = 0;
};

// One desktop notification: a title, an optional plain-text body, and whether the desktop's
// default notification sound should play.
struct Notification {
  std::string title;
  std::optional<std::string> body;
  bool sound = false;
};

// Shows desktop notifications; bodies are plain text (a notifier escapes markup itself).
class Notifier {
 public:
  virtual ~Notifier() = default;
  virtual bool notify(const std::string& title, const std::string& body) = 0;
  // Returns false when the notification could not be handed to the desktop.
  virtual bool show(const Notification& n) { return notify(n.title, n.body.value_or(std::string())); }
};

// Opens an address or a folder with the system handler, never through a shell.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual bool open_url(const std::string& url) = 0;
  virtual bool open_path(const std::filesystem::path& path) = 0;
};

// Folders as the platform resolves them; none where a folder cannot be resolved.
struct AppPaths {
  std::optional<std::filesystem::path> app_data_dir;  // roaming data + identifier
  std::optional<std::filesystem::path> log_dir;       // local state + identifier + logs
  std::optional<std::filesystem::path> resource_dir;  // folder of the executable
};

class AppHandle {
 public:
  Registry& registry() { return registry_; }
  const AppPaths& paths() const { return paths_; }
  void set_paths(AppPaths p) { paths_ = std::move(p); }

  void set_event_sink(std::shared_ptr<EventSink> s) { sink_ = std::move(s); }
  void set_notifier(std::shared_ptr<Notifier> n) { notifier_ = std::move(n); }
  void set_opener(std::shared_ptr<Opener> o) { opener_ = std::move(o); }

  bool emit(std::string_view event, const nlohmann::json& payload) {
    return sink_ ? sink_->emit(event, payload) : false;
  }
  bool emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) {
    return sink_ ? sink_->emit_to(label, event, payload) : false;
  }
  Notifier* notifier() const { return notifier_.get(); }
  Opener* opener() const { return opener_.get(); }

 private:
  Registry registry_;
  AppPaths paths_;
  std::shared_ptr<EventSink> sink_;
  std::shared_ptr<Notifier> notifier_;
  std::shared_ptr<Opener> opener_;
};

}  // namespace va
