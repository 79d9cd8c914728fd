/*
 * Each fake implements one interface used around the price tooltip and exposes public fields that
 * a test sets before a call and inspects afterwards. FakeWindows turns each window operation into
 * a text entry in calls, but only for labels it created itself. FakeCapture copies a rectangle out
 * of a prepared screen buffer. The cursor and the recognizer return what the test stored and count
 * their calls, and the sink and the feed record what they receive.
 */
#pragma once
// Stand-ins for the desktop and the operating system around the price tooltip: a window service
// that records what it is asked, a cursor probe, a screen capture of prepared pixels, a text
// recognizer with fixed lines, an event sink and an activity feed that count.
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "lib/shell_api.hpp"
#include "ocr/recognize.hpp"
#include "ocr/screen.hpp"
#include "state/worker.hpp"

namespace va::pricetip_fakes {

class FakeWindows : public WindowService {
 public:
  std::set<std::string> existing;
  std::vector<WindowSpec> created;
  std::vector<std::string> calls;  // "position x y", "size w h", "ignore 1", "show", "hide", ...
  // Holds a single monitor named DP-1 by default; setting nullopt makes monitors() return nullopt.
  std::optional<std::vector<MonitorInfo>> monitor_list = std::vector<MonitorInfo>{{"DP-1", 1.0, 0, 0, 1920, 1080}};
  // When set, create_window fails without recording the spec or the label.
  bool fail_create = false;
  // When set, set_position fails before anything is recorded.
  bool fail_position = false;
  // Counts every hide request, including those for unknown labels that record nothing.
  int hidden = 0;

  bool create_window(const WindowSpec& spec) override {
    if (fail_create) return false;
    created.push_back(spec);
    existing.insert(spec.label);
    return true;
  }
  bool exists(const std::string& label) override { return existing.count(label) > 0; }
  bool show(const std::string& label) override { return record(label, "show"); }
  bool hide(const std::string& label) override {
    ++hidden;
    return record(label, "hide");
  }
  bool close(const std::string& label) override { return record(label, "close"); }
  bool focus(const std::string& label) override { return record(label, "focus"); }
  bool set_position(const std::string& label, int x, int y) override {
    if (fail_position) return false;
    return record(label, "position " + std::to_string(x) + " " + std::to_string(y));
  }
  bool set_size(const std::string& label, int w, int h) override {
    return record(label, "size " + std::to_string(w) + " " + std::to_string(h));
  }
  bool set_always_on_top(const std::string& label, bool on) override { return record(label, on ? "top 1" : "top 0"); }
  // Reports failure for every label and records nothing.
  bool set_content_protection(const std::string&, bool) override { return false; }
  bool set_ignore_cursor_events(const std::string& label, bool on) override {
    return record(label, on ? "ignore 1" : "ignore 0");
  }
  void request_exit(int) override {}
  std::optional<std::vector<MonitorInfo>> monitors() override { return monitor_list; }
  bool show_no_activate(const std::string& label) override { return record(label, "show_no_activate"); }

 private:
  // A call on a label that was never created returns false and leaves calls unchanged, so a test
  // can tell it apart from a successful call.
  bool record(const std::string& label, std::string what) {
    if (!exists(label)) return false;
    calls.push_back(std::move(what));
    return true;
  }
};

class FakeCursor : public GameCursor {
 public:
  std::optional<CursorProbe> probe;
  int probes = 0;
  std::optional<CursorProbe> probe_game_cursor() override {
    ++probes;
    return probe;
  }
};

class FakeCapture : public ScreenCapture {
 public:
  std::vector<uint8_t> screen;  // the whole virtual screen, `width` pixels a row
  uint32_t width = 0;
  int grabs = 0;
  // The rectangle must lie inside the screen with non-negative x0 and y0, because no bounds are
  // checked. Each pixel is read at byte ((y0 + y) × width + x0 + x) × 4; for example, with width
  // 100, the first pixel of a grab at (10, 2) starts at byte 840.
  Result<std::vector<uint8_t>> grab(int32_t x0, int32_t y0, uint32_t cw, uint32_t ch) override {
    ++grabs;
    std::vector<uint8_t> out(size_t{cw} * ch * 4);
    for (uint32_t y = 0; y < ch; ++y)
      for (uint32_t x = 0; x < cw; ++x)
        for (int k = 0; k < 4; ++k)
          out[(size_t{y} * cw + x) * 4 + k] = screen[((size_t(y0) + y) * width + size_t(x0) + x) * 4 + k];
    return out;
  }
};

class FakeRecognizer : public TextRecognizer {
 public:
  std::vector<std::string> lines;
  int calls = 0;
  std::optional<Language> asked;
  // The same three tags are returned on every call.
  Result<std::vector<std::string>> available_language_tags() override {
    return std::vector<std::string>{"en-US", "tr-TR", "ru-RU"};
  }
  // The pixels are ignored; the call records the language asked for and returns the prepared
  // lines.
  Result<std::vector<std::string>> recognize_lines(std::span<const uint8_t>, uint32_t, uint32_t,
                                                   Language lang) override {
    ++calls;
    asked = lang;
    return lines;
  }
};

class RecordingSink : public EventSink {
 public:
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> events;  // name, payload text
  bool emit(std::string_view event, std::string_view payload_json) override {
    std::lock_guard lk(mu);
    events.emplace_back(std::string(event), std::string(payload_json));
    return true;
  }
  // The target window is dropped, and the event is recorded exactly as emit records it.
  bool emit_to(std::string_view, std::string_view event, std::string_view payload_json) override {
    return emit(event, payload_json);
  }
};

class CountingFeed : public ActivityFeed {
 public:
  int uses = 0;
  // Snapshots are ignored; only price-tip uses are counted.
  void on_snapshot(const StateSnapshot&, int64_t) override {}
  void add_price_tip_use() override { ++uses; }
};

}  // namespace va::pricetip_fakes
