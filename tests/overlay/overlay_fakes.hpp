#pragma once
// Fakes for the overlay's tests: a window service that records every call and keeps each window's
// place, an event sink that records events, and an application with a real settings database.
#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/app.hpp"
#include "lib/shell_api.hpp"
#include "settings/store.hpp"
#include "support/temp_dir.hpp"

namespace va::overlay_test {

class FakeWindowService : public WindowService {
 public:
  // One window's state: the spec it was created with, plus the position, size and flags that the
  // setters change.
  struct Win {
    WindowSpec spec;
    WindowPoint pos;
    WindowSize size;
    bool shown = true;
    bool ignore_cursor = false;
    bool resizable = true;
    bool tool_style = false;
  };

  // Returns a copy taken under the lock, so callers can iterate it while other threads keep
  // recording.
  std::vector<std::string> calls() {
    std::lock_guard lk(mu);
    return calls_;
  }
  void clear_calls() {
    std::lock_guard lk(mu);
    calls_.clear();
  }
  // Counts the calls whose text starts with the prefix. For example, "position " counts every move
  // whatever the coordinates.
  size_t count(const std::string& prefix) {
    std::lock_guard lk(mu);
    return static_cast<size_t>(std::count_if(calls_.begin(), calls_.end(),
                                              [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }));
  }
  // Returns a copy of the state, or nullopt once the label was closed, destroyed or never created.
  std::optional<Win> window(const std::string& label) {
    std::lock_guard lk(mu);
    auto it = wins.find(label);
    if (it == wins.end()) return std::nullopt;
    return it->second;
  }
  // What the window manager does when the user drags the window.
  void user_moves(const std::string& label, int x, int y) {
    WindowEventHook hook;
    uint64_t id = 0;
    {
      std::lock_guard lk(mu);
      auto& w = wins.at(label);
      w.pos = {x, y};
      hook = w.spec.on_event;
      id = w.spec.window_id;
    }
    if (hook) hook(id, WindowEvent::Moved);
  }
  // Removes the window and then fires Destroyed outside the lock. An unknown label does nothing,
  // and unlike close, destroy does notify the window's hook.
  void destroy(const std::string& label) {
    WindowEventHook hook;
    uint64_t id = 0;
    {
      std::lock_guard lk(mu);
      auto node = wins.extract(label);
      if (node.empty()) return;
      hook = node.mapped().spec.on_event;
      id = node.mapped().spec.window_id;
    }
    if (hook) hook(id, WindowEvent::Destroyed);
  }

  std::mutex mu;
  std::map<std::string, Win> wins;
  // An empty list by default. Set it to nullopt to make monitors() return no value.
  std::optional<std::vector<MonitorInfo>> monitor_list = std::vector<MonitorInfo>{};
  // The value set_content_protection returns, whether or not the window exists.
  bool protection_works = false;
  bool fail_create = false;
  // The thread of the latest create_window call, recorded even when creation fails.
  std::thread::id creating_thread;

  // Logs the call and thread first, then refuses when fail_create is set or the label already
  // exists. A missing x or y in the spec places the window at 0.
  bool create_window(const WindowSpec& spec) override {
    std::lock_guard lk(mu);
    calls_.push_back("create " + spec.label);
    creating_thread = std::this_thread::get_id();
    if (fail_create || wins.count(spec.label)) return false;
    Win w;
    w.spec = spec;
    w.pos = {spec.x.value_or(0), spec.y.value_or(0)};
    w.size = {static_cast<uint32_t>(spec.width), static_cast<uint32_t>(spec.height)};
    w.shown = spec.visible;
    w.resizable = spec.resizable;
    wins[spec.label] = w;
    return true;
  }
  // Goes through edit, which leaves exists out of the call log.
  bool exists(const std::string& label) override { return edit(label, "exists", [](Win&) {}); }
  bool show(const std::string& label) override { return edit(label, "show", [](Win& w) { w.shown = true; }); }
  bool hide(const std::string& label) override { return edit(label, "hide", [](Win& w) { w.shown = false; }); }
  // Erases the window without calling its on_event hook.
  bool close(const std::string& label) override {
    std::lock_guard lk(mu);
    calls_.push_back("close " + label);
    return wins.erase(label) > 0;
  }
  bool focus(const std::string& label) override { return edit(label, "focus", [](Win&) {}); }
  bool set_position(const std::string& label, int x, int y) override {
    return edit(label, "position " + std::to_string(x) + "," + std::to_string(y), [&](Win& w) { w.pos = {x, y}; });
  }
  bool set_size(const std::string& label, int width, int height) override {
    return edit(label, "size " + std::to_string(width) + "x" + std::to_string(height), [&](Win& w) {
      w.size = {static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    });
  }
  // The flag is ignored: any call marks the window tool_style.
  bool set_always_on_top(const std::string& label, bool) override {
    return edit(label, "on_top", [](Win& w) { w.tool_style = true; });
  }
  // Logs the call even for an unknown label, and returns protection_works regardless of the
  // window.
  bool set_content_protection(const std::string& label, bool on) override {
    edit(label, std::string("protect ") + (on ? "on" : "off"), [](Win&) {});
    return protection_works;
  }
  bool set_ignore_cursor_events(const std::string& label, bool on) override {
    return edit(label, std::string("ignore_cursor ") + (on ? "on" : "off"), [&](Win& w) { w.ignore_cursor = on; });
  }
  void request_exit(int) override {}
  std::vector<std::string> window_labels() override {
    std::lock_guard lk(mu);
    std::vector<std::string> out;
    for (auto& [l, w] : wins) out.push_back(l);
    return out;
  }
  std::optional<std::vector<MonitorInfo>> monitors() override { return monitor_list; }
  std::optional<WindowPoint> outer_position(const std::string& label) override {
    auto w = window(label);
    if (!w) return std::nullopt;
    return w->pos;
  }
  std::optional<WindowSize> inner_size(const std::string& label) override {
    auto w = window(label);
    if (!w) return std::nullopt;
    return w->size;
  }
  // Returns the first listed monitor for any existing window. It returns nullopt when the window
  // is missing or the list is absent or empty.
  std::optional<MonitorInfo> current_monitor(const std::string& label) override {
    if (!window(label) || !monitor_list || monitor_list->empty()) return std::nullopt;
    return monitor_list->front();
  }
  bool set_resizable(const std::string& label, bool on) override {
    return edit(label, std::string("resizable ") + (on ? "on" : "off"), [&](Win& w) { w.resizable = on; });
  }
  bool set_skip_taskbar(const std::string& label, bool) override { return edit(label, "skip_taskbar", [](Win&) {}); }
  bool set_skip_pager(const std::string& label, bool) override { return edit(label, "skip_pager", [](Win&) {}); }
  bool set_accept_focus(const std::string& label, bool) override { return edit(label, "accept_focus", [](Win&) {}); }
  bool set_focus_on_map(const std::string& label, bool) override { return edit(label, "focus_on_map", [](Win&) {}); }
  bool show_no_activate(const std::string& label) override {
    return edit(label, "show_no_activate", [](Win& w) { w.shown = true; });
  }

 private:
  template <class F>
  bool edit(const std::string& label, const std::string& what, F fn) {
    std::lock_guard lk(mu);
    if (what != "exists") calls_.push_back(what + " " + label);
    auto it = wins.find(label);
    if (it == wins.end()) return false;
    fn(it->second);
    return true;
  }
  std::vector<std::string> calls_;
};

class RecordingSink : public EventSink {
 public:
  // Records the event both as parsed JSON and as the raw text, then reports accept.
  // nlohmann::json::parse throws on a payload that is not valid JSON.
  bool emit(std::string_view event, std::string_view payload_json) override {
    std::lock_guard lk(mu);
    events.emplace_back(std::string(event), nlohmann::json::parse(payload_json));
    texts.emplace_back(std::string(event), std::string(payload_json));
    return accept;
  }
  // Records nothing and only reports accept.
  bool emit_to(std::string_view, std::string_view, std::string_view) override { return accept; }
  // The payload texts as the pages receive them, key order included.
  std::vector<std::string> texts_of(const std::string& name) {
    std::lock_guard lk(mu);
    std::vector<std::string> out;
    for (auto& [e, t] : texts)
      if (e == name) out.push_back(t);
    return out;
  }
  // The parsed payloads of one event name, in emit order.
  std::vector<nlohmann::json> payloads(const std::string& name) {
    std::lock_guard lk(mu);
    std::vector<nlohmann::json> out;
    for (auto& [e, p] : events)
      if (e == name) out.push_back(p);
    return out;
  }
  std::mutex mu;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::vector<std::pair<std::string, std::string>> texts;
  // When false, emit reports that delivery failed, yet the event is still recorded.
  bool accept = true;
};

// An application with a settings database file in a folder of its own (or, for the start-up
// window before the database is open, without one), the fake windows and the recording sink
// registered.
struct OverlayApp {
  // Members initialise in declaration order, so dir already exists when set_paths uses its path.
  // Without a database, db stays null, while the fake windows and the sink are always registered.
  explicit OverlayApp(bool with_database = true) {
    if (with_database) {
      app.set_paths(AppPaths{dir.path(), std::nullopt, std::nullopt});
      auto opened = open_app_database(app);
      db = opened.db;
      app.registry().manage(db);
    }
    app.registry().manage<WindowService>(windows);
    app.set_event_sink(sink);
  }
  // Needs the database. A failed read and an absent key both give nullopt.
  std::optional<std::string> stored(std::string_view key) {
    std::lock_guard lk(db->mu);
    auto v = read_setting_value(db->conn, key);
    return v ? *v : std::nullopt;
  }
  // Dereferences the load result, so it needs the database and readable settings.
  Settings settings() {
    std::lock_guard lk(db->mu);
    return *load_settings(db->conn);
  }

  test::TempDir dir;
  AppHandle app;
  std::shared_ptr<AppDb> db;
  std::shared_ptr<FakeWindowService> windows = std::make_shared<FakeWindowService>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

}  // namespace va::overlay_test
