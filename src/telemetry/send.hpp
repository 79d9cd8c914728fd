#pragma once
// Sending a diagnostic report to the product's diagnostics endpoint. The report comes back from
// the page that showed it to the user; it is read field by field and written anew from the
// program's own texts: its version and system, and those of the page's entries, rows and lines
// that the report the program built last holds exactly as they stand there. So nothing the page
// wrote leaves the machine, only what the program wrote and the page gave back.
// The endpoint's address and access key are build settings; without an address every send
// answers "no_endpoint".
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "diag/report.hpp"
#include "lib/commands.hpp"

namespace va {

class AppHandle;
class HttpFetcher;

// Where reports go and what carries them; registered once at start-up.
struct DiagEndpoint {
  std::string url;  // blank: no endpoint
  std::string key;  // blank: no access key, no apikey header
  std::shared_ptr<const HttpFetcher> fetcher;
  bool configured() const;
};

// Whether an address text names an endpoint (anything but blanks).
bool diag_endpoint_configured(std::string_view url);

// The endpoint of the build settings, with an HTTP client of its own that follows no redirect (the
// access key goes to the configured address and nowhere else). No client is built without an
// address.
std::shared_ptr<DiagEndpoint> build_diag_endpoint();
void register_diag_endpoint(AppHandle& app, std::shared_ptr<DiagEndpoint> endpoint);

// A body larger than this is never sent.
inline constexpr size_t kDiagBodyLimit = 1048576;

// Reads a report in its object form (six named members, others ignored) or its array form (the
// six values in order); data entries likewise. The failure is the reader's message.
tl::expected<DiagReport, std::string> read_diag_report(const nlohmann::json& value);

// The request body for a report a page gave back: `report_for_sending` of it, written compactly in
// its field order.
std::string diag_report_body(const DiagReport& page_report, const DiagReportOwnText& own);

// The short code of an endpoint's answer, none for success (200 to 299).
std::optional<std::string> diag_status_code(uint16_t status);

// The whole command: reads `report` from the arguments, posts it and answers null or a code.
// `own_text` gives the program's own texts of a report at the time of sending.
asio::awaitable<CommandReply> send_diag_report(std::shared_ptr<const DiagEndpoint> endpoint,
                                               std::function<DiagReportOwnText()> own_text, nlohmann::json args);

// diag_report_send, a task on the shared runtime.
void register_telemetry_commands(CommandTable& table);

}  // namespace va
