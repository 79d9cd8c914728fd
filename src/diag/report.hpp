#pragma once
// The diagnostic report: a compact, redacted picture of the installation that the user can read,
// copy and send. It holds the program's version, the operating system, a summary of the settings
// reduced to fixed words, whether the two game-file watchers run, the status of every dataset and
// the last 200 lines of the program's own log. Building it never fails: whatever cannot be read
// becomes a default or an empty part.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/status.hpp"
#include "settings/settings.hpp"

namespace va {

class AppHandle;

struct DiagReport {
  std::string app_version;
  std::string os;
  // Fixed words only; a sorted map, so the JSON object has its keys in ascending byte order.
  std::map<std::string, std::string> settings_summary;
  // "logs" and "screenshots"; sorted, which is also the order they are written in.
  std::map<std::string, bool> watchers;
  std::vector<DatasetStatusView> data;
  std::vector<std::string> last_lines;  // oldest first
};

// The report as JSON, its members in field order; `data` as the dataset status list writes it.
nlohmann::ordered_json diag_report_json(const DiagReport& report);

inline constexpr size_t kDiagReportLines = 200;

// What the report reads besides the shared objects; the process's own values by default, set by
// tests.
struct DiagReportInputs {
  std::string app_version;
  std::function<std::string()> os_text;
  std::function<std::optional<std::filesystem::path>()> default_screenshots_dir;
  static DiagReportInputs from_process();
};

// Builds the report, taking one lock at a time: the application database (settings, defaults when
// they cannot be read), the live state (watchers, false without AppState), the data service's own
// locks (empty without a DataService) and last the global log lock while both log files are read.
// The report's lines are kept as the app's last built lines (see BuiltReportLines).
DiagReport build_diag_report(AppHandle& app, const DiagReportInputs& inputs = DiagReportInputs::from_process());

// The version and system texts exactly as a report built with `inputs` carries them.
std::string report_app_version(const DiagReportInputs& inputs);
std::string report_os(const DiagReportInputs& inputs);

// The report the program built last. A report that comes back from a page for sending may carry
// only what this one holds, and nothing the page wrote can pass as part of it. The send takes it
// from here rather than building a new report, so it sends what the user was shown, not lines
// logged or dataset states reached since.
class BuiltReport {
 public:
  void keep(DiagReport report);
  DiagReport last() const;  // empty before the first report is built

 private:
  mutable std::mutex mu_;
  DiagReport report_;
};

// The app's one store of the last built report, made on first use.
std::shared_ptr<BuiltReport> built_report(AppHandle& app);

// What the program itself writes into a report at the time of sending: its own version and system
// text and the report it built last.
struct DiagReportOwnText {
  std::string app_version;
  std::string os;
  DiagReport built;
};
DiagReportOwnText own_report_text(const BuiltReport& built, const DiagReportInputs& inputs);

// The report to send in place of one a page gave back, made only of what the program itself
// writes: its own version and system text, and of the page's summary entries, watchers, data rows
// and lines those that the last built report holds exactly as the page gives them (each at most as
// often as the built report holds it, in the page's order). Everything else the page wrote is left
// behind; before the first report is built, only the version and the system text remain.
DiagReport report_for_sending(const DiagReport& page, const DiagReportOwnText& own);

// The fourteen summary entries of the settings; `default_screenshots_dir` is the folder used when
// the setting holds none.
std::map<std::string, std::string> summarize_settings(const Settings& s,
                                                      const std::optional<std::filesystem::path>& default_screenshots_dir);

// The last non-blank lines of the backup and then the current log file, at most `max_lines`, each
// redacted. Takes the global log lock for the whole read; empty before the log file is set up.
std::vector<std::string> read_last_log_lines(size_t max_lines = kDiagReportLines);

// The same for the two files of one folder; the caller holds the lock. Exposed for tests and the
// benchmark.
std::vector<std::string> last_log_lines_in(const std::filesystem::path& folder, size_t max_lines);

// Keeps only the settings-summary entries (known key, one of the words the report writes for it)
// and the two watcher names the report writes, then passes every free text of the report through
// redaction again: the summary's words, the version, the system, each dataset's key and last error
// and every log line. Redaction leaves its own tags unchanged, so a report that was built here
// comes out as it went in.
void scrub_diag_report(DiagReport& report);

// "Linux {release} ({pretty name})", "Linux {release}" without the os-release file, "Linux" when
// neither can be read. `os_release` is the content of the os-release file.
std::string linux_os_text(const std::optional<std::string>& release, const std::optional<std::string>& os_release);
// The same from uname(2) and /etc/os-release (else /usr/lib/os-release).
std::string current_os_text();
// PRETTY_NAME of an os-release text, unquoted; none when the file has no such line.
std::optional<std::string> os_release_pretty_name(std::string_view text);

}  // namespace va
