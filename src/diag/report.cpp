#include "diag/report.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <tuple>
#include <utility>

#include "build_settings.hpp"
#include "data/service.hpp"
#include "diag/text.hpp"
#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "lib/log.hpp"
#include "lib/redact.hpp"
#include "logs/discovery.hpp"
#include "settings/store.hpp"
#include "state/snapshot.hpp"
#include "state/worker.hpp"

namespace va {

namespace fs = std::filesystem;

namespace {

// The whole file, or nothing when it is missing or cannot be read.
std::string read_whole_file(const fs::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {};
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.clear();  // a file that cannot be read counts as empty
      break;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

// Walks the text's lines from the last to the first and keeps the non-blank ones, newest first,
// until `out` holds `max_lines`. A line ends at a line feed; a carriage return before it is not
// part of the line.
void take_tail_lines(std::string_view text, size_t max_lines, std::vector<std::string_view>& out) {
  size_t end = text.size();
  while (out.size() < max_lines) {
    size_t nl = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    size_t begin = nl == std::string_view::npos ? 0 : nl + 1;
    std::string_view line = text.substr(begin, end - begin);
    // Only a carriage return that stood before this line's line feed is dropped.
    if (end < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!only_white_space(line)) out.push_back(line);
    if (nl == std::string_view::npos) break;
    end = nl;
  }
}

bool holds_folder(const std::optional<fs::path>& p) { return p && !p->empty(); }

const char* word(bool b) { return b ? "true" : "false"; }

}  // namespace

nlohmann::ordered_json diag_report_json(const DiagReport& r) {
  using oj = nlohmann::ordered_json;
  oj o = oj::object();
  o["app_version"] = r.app_version;
  o["os"] = r.os;
  oj summary = oj::object();
  for (const auto& [k, v] : r.settings_summary) summary[k] = v;
  o["settings_summary"] = std::move(summary);
  oj watchers = oj::object();
  for (const auto& [k, v] : r.watchers) watchers[k] = v;
  o["watchers"] = std::move(watchers);
  o["data"] = serialize_status_list(r.data);
  o["last_lines"] = r.last_lines;
  return o;
}

DiagReportInputs DiagReportInputs::from_process() {
  DiagReportInputs in;
  in.app_version = build::version;
  in.os_text = current_os_text;
  in.default_screenshots_dir = [] { return ::va::default_screenshots_dir(); };
  return in;
}

std::map<std::string, std::string> summarize_settings(const Settings& s,
                                                      const std::optional<fs::path>& default_dir) {
  std::optional<fs::path> in_use = holds_folder(s.screenshots_dir) ? s.screenshots_dir : default_dir;
  const bool onedrive = holds_folder(in_use) && path_in_onedrive(*in_use);
  const std::string& lang = s.language;
  return {
      {"screenshots_dir", holds_folder(s.screenshots_dir) ? "custom" : "auto"},
      {"logs_dir", holds_folder(s.logs_dir) ? "custom" : "auto"},
      {"screenshots_onedrive", word(onedrive)},
      {"delete_screenshots", word(s.delete_screenshots)},
      {"language", lang == "en" || lang == "tr" || lang == "ru" ? lang : std::string("other")},
      {"game_language", std::string(game_language_value(s.game_language))},
      {"streamer_mode", word(s.streamer_mode)},
      {"minimap", word(s.minimap.enabled)},
      {"telemetry", word(s.privacy.telemetry)},
      {"discord_presence", word(s.privacy.discord_presence)},
      {"alerts_desktop", word(s.alerts.desktop)},
      {"price_hotkey", word(s.price.hotkey)},
      {"price_hover", word(s.price.hover)},
      {"phone", word(s.phone.enabled)},
  };
}

std::vector<std::string> last_log_lines_in(const fs::path& folder, size_t max_lines) {
  const std::string backup = read_whole_file(folder / kLogBackupName);
  const std::string current = read_whole_file(folder / kLogFileName);
  std::vector<std::string_view> newest_first;
  newest_first.reserve(max_lines);
  take_tail_lines(current, max_lines, newest_first);
  take_tail_lines(backup, max_lines, newest_first);
  std::vector<std::string> out;
  out.reserve(newest_first.size());
  for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) out.push_back(redact(to_valid_utf8(*it)));
  return out;
}

std::vector<std::string> read_last_log_lines(size_t max_lines) {
  // No line is written and no rotation happens while the files are read.
  LogLock lock;
  if (!lock.file()) return {};
  fs::path folder = lock.file()->current_path().parent_path();
  if (folder.empty()) return {};
  return last_log_lines_in(folder, max_lines);
}

namespace {

// The words the report writes for each summary key; a key outside this table, or a word the
// report never writes for its key, did not come from the report.
bool summary_word_allowed(const std::string& key, const std::string& value) {
  static const std::map<std::string, std::vector<std::string>, std::less<>> kWords = {
      {"alerts_desktop", {"true", "false"}},     {"delete_screenshots", {"true", "false"}},
      {"discord_presence", {"true", "false"}},   {"game_language", {"en", "tr", "ru"}},
      {"language", {"en", "tr", "ru", "other"}}, {"logs_dir", {"custom", "auto"}},
      {"minimap", {"true", "false"}},            {"phone", {"true", "false"}},
      {"price_hotkey", {"true", "false"}},       {"price_hover", {"true", "false"}},
      {"screenshots_dir", {"custom", "auto"}},   {"screenshots_onedrive", {"true", "false"}},
      {"streamer_mode", {"true", "false"}},      {"telemetry", {"true", "false"}},
  };
  auto it = kWords.find(key);
  return it != kWords.end() && std::find(it->second.begin(), it->second.end(), value) != it->second.end();
}

// Only the summary entries and watcher names the report itself writes stay in a scrubbed report.
void keep_report_words(DiagReport& r) {
  std::erase_if(r.settings_summary, [](const auto& e) { return !summary_word_allowed(e.first, e.second); });
  std::erase_if(r.watchers, [](const auto& e) { return e.first != "logs" && e.first != "screenshots"; });
}

}  // namespace

void scrub_diag_report(DiagReport& r) {
  keep_report_words(r);
  for (auto& [key, value] : r.settings_summary) value = redact(value);
  r.app_version = redact(r.app_version);
  r.os = redact(r.os);
  for (auto& d : r.data) {
    d.key = redact(d.key);
    if (d.last_error) d.last_error = redact(*d.last_error);
  }
  for (auto& line : r.last_lines) line = redact(line);
}

std::string report_app_version(const DiagReportInputs& in) { return redact(in.app_version); }

std::string report_os(const DiagReportInputs& in) { return redact(in.os_text ? in.os_text() : std::string("Linux")); }

void BuiltReport::keep(DiagReport report) {
  std::lock_guard lk(mu_);
  report_ = std::move(report);
}

DiagReport BuiltReport::last() const {
  std::lock_guard lk(mu_);
  return report_;
}

std::shared_ptr<BuiltReport> built_report(AppHandle& app) { return app.registry().get_or_make<BuiltReport>(); }

DiagReportOwnText own_report_text(const BuiltReport& built, const DiagReportInputs& in) {
  return DiagReportOwnText{report_app_version(in), report_os(in), built.last()};
}

namespace {

// The page's items that the built report holds too, in the page's order: an item counts as held
// when the built report has one with the same `key(item)`, and each built item is matched once, so
// the page cannot send one more often than the report held it.
template <class T, class Key>
std::vector<T> held_in(const std::vector<T>& page, const std::vector<T>& built, Key key) {
  std::map<decltype(key(std::declval<const T&>())), size_t> left;
  for (const auto& item : built) ++left[key(item)];
  std::vector<T> out;
  for (const auto& item : page) {
    auto it = left.find(key(item));
    if (it == left.end() || it->second == 0) continue;
    --it->second;
    out.push_back(item);
  }
  return out;
}

// Every member of a dataset row: a row is held only as it was built.
auto row_members(const DatasetStatusView& r) {
  return std::tie(r.key, r.source, r.fetched_at_ms, r.freshness, r.last_error);
}

std::string_view whole_line(const std::string& line) { return line; }

// The page's entries whose key the built report holds with the same value.
template <class V>
std::map<std::string, V> held_in(const std::map<std::string, V>& page, const std::map<std::string, V>& built) {
  std::map<std::string, V> out;
  for (const auto& [key, value] : page) {
    auto it = built.find(key);
    if (it != built.end() && it->second == value) out.emplace(key, value);
  }
  return out;
}

}  // namespace

DiagReport report_for_sending(const DiagReport& page, const DiagReportOwnText& own) {
  // A new report is filled from the program's own texts; a member of the page's report reaches it
  // only where the report the program built last holds the very same entry, row or line. The
  // built report is redacted already, so nothing is left for a further scrub to change.
  DiagReport out;
  out.app_version = own.app_version;
  out.os = own.os;
  out.settings_summary = held_in(page.settings_summary, own.built.settings_summary);
  out.watchers = held_in(page.watchers, own.built.watchers);
  out.data = held_in(page.data, own.built.data, row_members);
  out.last_lines = held_in(page.last_lines, own.built.last_lines, whole_line);
  return out;
}

DiagReport build_diag_report(AppHandle& app, const DiagReportInputs& in) {
  DiagReport r;
  auto state = app.registry().try_get<AppState>();

  // 1. Settings, under the application database's lock alone.
  Settings settings;
  if (state && state->db) {
    std::lock_guard lk(state->db->mu);
    if (auto loaded = load_settings(state->db->conn)) settings = std::move(*loaded);
  }

  // 2. Watchers, under the live-state lock alone.
  bool logs_watching = false, screenshots_watching = false;
  if (state && state->live) {
    std::lock_guard lk(state->live->mu);
    StateSnapshot snap = build_state_snapshot(state->live->state);
    logs_watching = snap.logs_watching;
    screenshots_watching = snap.screenshots_watching;
  }

  // 3. Datasets; the service takes and releases its own locks.
  if (auto svc = app.registry().try_get<DataService>()) r.data = dataset_status_list(*svc);

  r.app_version = report_app_version(in);
  std::optional<fs::path> default_dir;
  if (!holds_folder(settings.screenshots_dir) && in.default_screenshots_dir) default_dir = in.default_screenshots_dir();
  r.os = report_os(in);
  r.settings_summary = summarize_settings(settings, default_dir);
  r.watchers = {{"logs", logs_watching}, {"screenshots", screenshots_watching}};

  // 4. The log's last lines, last and under the global log lock alone.
  r.last_lines = read_last_log_lines(kDiagReportLines);

  scrub_diag_report(r);
  // Kept for the send, which takes from a page's report only what the program built.
  built_report(app)->keep(r);
  return r;
}

std::optional<std::string> os_release_pretty_name(std::string_view text) {
  size_t pos = 0;
  std::optional<std::string> found;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    constexpr std::string_view kKey = "PRETTY_NAME=";
    if (line.substr(0, kKey.size()) != kKey) continue;
    std::string_view v = line.substr(kKey.size());
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
    std::string value;
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
      const char quote = v.front();
      v = v.substr(1, v.size() - 2);
      // Inside double quotes a backslash keeps the next character as it is.
      for (size_t i = 0; i < v.size(); ++i) {
        if (quote == '"' && v[i] == '\\' && i + 1 < v.size()) ++i;
        value.push_back(v[i]);
      }
    } else {
      value.assign(v);
    }
    // A later assignment of the same variable wins, as in the shell that reads the file.
    found = value.empty() ? std::nullopt : std::optional<std::string>(value);
  }
  return found;
}

std::string linux_os_text(const std::optional<std::string>& release, const std::optional<std::string>& os_release) {
  std::string out = "Linux";
  if (release && !release->empty()) out += " " + *release;
  if (os_release) {
    if (auto pretty = os_release_pretty_name(*os_release)) out += " (" + *pretty + ")";
  }
  return out;
}

std::string current_os_text() {
  std::optional<std::string> release;
  struct utsname u {};
  if (::uname(&u) == 0) release = std::string(u.release);
  std::optional<std::string> os_release;
  for (const char* p : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::error_code ec;
    if (!fs::exists(p, ec)) continue;
    os_release = read_whole_file(p);
    break;
  }
  return linux_os_text(release, os_release);
}

}  // namespace va
