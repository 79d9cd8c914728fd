#pragma once
// The application handle that commands, workers and tasks are given: the registry of shared
// objects, the event road to the pages, and the operating-system services the core uses. The
// shell fills it in at start; tests build one with fakes.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "lib/registry.hpp"

namespace va {

// Pushes named events to the pages. The payload is one complete JSON value as text, and the pages
// receive it exactly as written, so an object's keys arrive in the order its writer chose. Returns
// false when the event could not be handed to the windows.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual bool emit(std::string_view event, std::string_view payload_json) = 0;
  virtual bool emit_to(std::string_view label, std::string_view event, std::string_view payload_json) = 0;
};

// The text an ordered payload travels as: compact, with bytes that are not UTF-8 replaced.
inline std::string event_payload_text(const nlohmann::ordered_json& payload) {
  return payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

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

  // Events carry their payload keys in the order they were written: pass an ordered value, or
  // the text a JSON writer already made (emit_json), never a value that went through the sorting
  // nlohmann::json type.
  bool emit(std::string_view event, const nlohmann::ordered_json& payload) {
    return sink_ ? sink_->emit(event, event_payload_text(payload)) : false;
  }
  bool emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) {
    return sink_ ? sink_->emit_to(label, event, event_payload_text(payload)) : false;
  }
  bool emit_json(std::string_view event, std::string_view payload_json) {
    return sink_ ? sink_->emit(event, payload_json) : false;
  }
  bool emit_json_to(std::string_view label, std::string_view event, std::string_view payload_json) {
    return sink_ ? sink_->emit_to(label, event, payload_json) : false;
  }
  // A plain nlohmann::json has already sorted its object keys; build the payload as
  // nlohmann::ordered_json instead.
  template <class J>
    requires std::is_same_v<std::remove_cvref_t<J>, nlohmann::json>
  bool emit(std::string_view, J&&) = delete;
  template <class J>
    requires std::is_same_v<std::remove_cvref_t<J>, nlohmann::json>
  bool emit_to(std::string_view, std::string_view, J&&) = delete;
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
