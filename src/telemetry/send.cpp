/*
 * Takes back the diagnostic report a page returns, rebuilds it from the program's own texts and
 * posts it as JSON to the endpoint fixed by the build settings. The readers accept a struct as an
 * object or as an array in field order, and their messages name the value, the expected kind and
 * each enclosing field. read_diag_report feeds send_diag_report, which checks the arguments, then
 * the endpoint, then the body size, posts through the endpoint's fetcher and turns the status into
 * a short code. The registered command looks up the DiagEndpoint in the registry and runs the send
 * as a task on the shared runtime, so the endpoint has to be registered before the first call.
 */
#include "telemetry/send.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "build_settings.hpp"
#include "http/fetch.hpp"
#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "lib/log.hpp"
#include "lib/runtime.hpp"

namespace va {

namespace {

using json = nlohmann::json;
using Err = tl::unexpected<std::string>;
template <class T>
using Read = tl::expected<T, std::string>;

constexpr const char* kCommand = "diag_report_send";

// Names a JSON value for error messages, e.g. unsigned 5 gives "integer `5`". A string is dumped
// compactly with quotes, and invalid UTF-8 is replaced rather than thrown on, so building a
// message cannot itself fail.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
    case json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
    case json::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    case json::value_t::string: return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "value";
  }
}

Err invalid_type(const json& v, std::string_view expected) {
  return Err(fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

// Messages nest from the inside out: a bad key inside `data` reads "invalid type: null, expected a
// string (field `key` of struct DatasetStatusView) (field `data` of struct DiagReport)", because
// read_list passes the row's error on unchanged.
Err in_field(std::string_view field, std::string_view type, const std::string& msg) {
  return Err(fmt::format("{} (field `{}` of struct {})", msg, field, type));
}

Read<std::string> read_text(const json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.get<std::string>();
}

Read<std::optional<std::string>> read_optional_text(const json& v) {
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return invalid_type(v, "a string or null");
  return std::optional<std::string>(v.get<std::string>());
}

// Parsed non-negative numbers are unsigned in nlohmann, so -3 gets "invalid value: integer `-3`,
// expected u64", while 1.5 or "7" get the invalid type message.
Read<std::optional<uint64_t>> read_optional_u64(const json& v) {
  if (v.is_null()) return std::optional<uint64_t>();
  if (v.is_number_unsigned()) return std::optional<uint64_t>(v.get<uint64_t>());
  if (v.is_number_integer()) return Err(fmt::format("invalid value: integer `{}`, expected u64", v.get<int64_t>()));
  return invalid_type(v, "u64 or null");
}

// Matching is exact and case-sensitive. On a miss every name is listed in the given order, e.g.
// "unknown variant `Fresh`, expected one of `fresh`, `stale`, `hidden`, `none`".
template <class E>
Read<E> read_word(const json& v, std::initializer_list<std::pair<std::string_view, E>> words, std::string_view type) {
  if (!v.is_string()) return invalid_type(v, fmt::format("enum {}", type));
  const auto& w = v.get_ref<const std::string&>();
  for (const auto& [name, value] : words)
    if (w == name) return value;
  std::string expected;
  for (const auto& [name, value] : words) expected += (expected.empty() ? "`" : ", `") + std::string(name) + "`";
  return Err(fmt::format("unknown variant `{}`, expected one of {}", w, expected));
}

// Null means no source; any other value must be one of the four words.
Read<std::optional<DataSource>> read_source(const json& v) {
  if (v.is_null()) return std::optional<DataSource>();
  auto s = read_word<DataSource>(v,
                                 {{"relay", DataSource::Relay},
                                  {"upstream", DataSource::Upstream},
                                  {"disk", DataSource::Disk},
                                  {"bundled", DataSource::Bundled}},
                                 "DataSource");
  if (!s) return Err(s.error());
  return std::optional<DataSource>(*s);
}

Read<Freshness> read_freshness(const json& v) {
  return read_word<Freshness>(
      v, {{"fresh", Freshness::Fresh}, {"stale", Freshness::Stale}, {"hidden", Freshness::Hidden}, {"none", Freshness::None}},
      "Freshness");
}

// One dataset row: an object whose key and freshness are required (the other three count as null
// when left out), or the values in field order with at least the first four present.
Read<DatasetStatusView> read_status(const json& v) {
  constexpr std::string_view kType = "DatasetStatusView";
  constexpr const char* kFields[] = {"key", "source", "fetched_at_ms", "freshness", "last_error"};
  const json* values[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  if (v.is_object()) {
    for (size_t i = 0; i < 5; ++i) {
      auto it = v.find(kFields[i]);
      if (it != v.end()) values[i] = &*it;
    }
    // Only key and freshness must be present in object form; the other slots stay nullptr and read
    // as null through `at` below.
    for (size_t i : {size_t{0}, size_t{3}})
      if (!values[i]) return Err(fmt::format("missing field `{}`", kFields[i]));
  } else if (v.is_array()) {
    // A four-element array leaves last_error as null; three or six elements are refused.
    if (v.size() < 4 || v.size() > 5)
      return Err(fmt::format("invalid length {}, expected struct {} with 5 elements", v.size(), kType));
    for (size_t i = 0; i < v.size(); ++i) values[i] = &v[i];
  } else {
    return invalid_type(v, fmt::format("struct {}", kType));
  }
  // One shared null stands in for every absent member, so the reference returned by `at` stays
  // valid.
  static const json kNull;
  auto at = [&](size_t i) -> const json& { return values[i] ? *values[i] : kNull; };
  DatasetStatusView row;
  auto key = read_text(at(0));
  if (!key) return in_field("key", kType, key.error());
  auto source = read_source(at(1));
  if (!source) return in_field("source", kType, source.error());
  auto fetched = read_optional_u64(at(2));
  if (!fetched) return in_field("fetched_at_ms", kType, fetched.error());
  auto freshness = read_freshness(at(3));
  if (!freshness) return in_field("freshness", kType, freshness.error());
  auto last_error = read_optional_text(at(4));
  if (!last_error) return in_field("last_error", kType, last_error.error());
  row.key = std::move(*key);
  row.source = *source;
  row.fetched_at_ms = *fetched;
  row.freshness = *freshness;
  row.last_error = std::move(*last_error);
  return row;
}

// The first bad value ends the read; its message is returned as it stands, without the key that
// held it.
template <class T, class F>
Read<std::map<std::string, T>> read_map(const json& v, F read_value) {
  if (!v.is_object()) return invalid_type(v, "a map");
  std::map<std::string, T> out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    auto value = read_value(it.value());
    if (!value) return Err(value.error());
    out[it.key()] = std::move(*value);
  }
  return out;
}

template <class T, class F>
Read<std::vector<T>> read_list(const json& v, F read_value) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto value = read_value(item);
    if (!value) return Err(value.error());
    out.push_back(std::move(*value));
  }
  return out;
}

// An empty text counts as blank, so an empty address means no endpoint. The cast to unsigned char
// keeps isspace defined for bytes above 127.
bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

}  // namespace

bool diag_endpoint_configured(std::string_view url) { return !blank(url); }

bool DiagEndpoint::configured() const { return diag_endpoint_configured(url); }

// A fetcher is always attached, with a null client when there is no address or the client could
// not be built. An unconfigured endpoint is turned away with "no_endpoint" before its fetcher is
// used.
std::shared_ptr<DiagEndpoint> build_diag_endpoint() {
  auto ep = std::make_shared<DiagEndpoint>();
  ep->url = build::diag_endpoint;
  ep->key = build::diag_key;
  std::shared_ptr<HttpClient> client;
  if (ep->configured()) {
    HttpClientOptions options;
    options.user_agent = program_user_agent();
    options.follow_redirects = false;
    client = make_http_client(std::move(options));
    if (!client) log_error("HTTP istemcisi kurulamadı; ağdan veri alınamayacak");
  }
  ep->fetcher = std::make_shared<HttpFetcher>(std::move(client));
  return ep;
}

void register_diag_endpoint(AppHandle& app, std::shared_ptr<DiagEndpoint> endpoint) {
  app.registry().manage(std::move(endpoint));
}

// Stricter than read_status: in object form all six members must be there (extra members are
// ignored), and an array must hold exactly six.
tl::expected<DiagReport, std::string> read_diag_report(const json& v) {
  constexpr std::string_view kType = "DiagReport";
  constexpr const char* kFields[] = {"app_version", "os", "settings_summary", "watchers", "data", "last_lines"};
  const json* values[6] = {};
  if (v.is_object()) {
    for (size_t i = 0; i < 6; ++i) {
      auto it = v.find(kFields[i]);
      if (it == v.end()) return Err(fmt::format("missing field `{}`", kFields[i]));
      values[i] = &*it;
    }
  } else if (v.is_array()) {
    if (v.size() != 6) return Err(fmt::format("invalid length {}, expected struct {} with 6 elements", v.size(), kType));
    for (size_t i = 0; i < 6; ++i) values[i] = &v[i];
  } else {
    return invalid_type(v, fmt::format("struct {}", kType));
  }
  DiagReport r;
  auto version = read_text(*values[0]);
  if (!version) return in_field("app_version", kType, version.error());
  auto os = read_text(*values[1]);
  if (!os) return in_field("os", kType, os.error());
  auto summary = read_map<std::string>(*values[2], read_text);
  if (!summary) return in_field("settings_summary", kType, summary.error());
  auto watchers = read_map<bool>(*values[3], [](const json& w) -> Read<bool> {
    if (!w.is_boolean()) return invalid_type(w, "a boolean");
    return w.get<bool>();
  });
  if (!watchers) return in_field("watchers", kType, watchers.error());
  auto data = read_list<DatasetStatusView>(*values[4], read_status);
  if (!data) return in_field("data", kType, data.error());
  auto lines = read_list<std::string>(*values[5], read_text);
  if (!lines) return in_field("last_lines", kType, lines.error());
  r.app_version = std::move(*version);
  r.os = std::move(*os);
  r.settings_summary = std::move(*summary);
  r.watchers = std::move(*watchers);
  r.data = std::move(*data);
  r.last_lines = std::move(*lines);
  return r;
}

std::string diag_report_body(const DiagReport& page_report, const DiagReportOwnText& own) {
  // The page may have written anything into any member; only the program's own texts are sent.
  return diag_report_json(report_for_sending(page_report, own))
      .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Examples: 204 gives none, 413 "too_large", 429 "rate_limited", 404 "rejected". Anything else is
// "server_error", including 3xx, since the client follows no redirects, and 1xx.
std::optional<std::string> diag_status_code(uint16_t status) {
  if (status >= 200 && status <= 299) return std::nullopt;
  if (status == 413) return "too_large";
  if (status == 429) return "rate_limited";
  if (status >= 400 && status <= 499) return "rejected";
  return "server_error";
}

asio::awaitable<CommandReply> send_diag_report(std::shared_ptr<const DiagEndpoint> endpoint,
                                               std::function<DiagReportOwnText()> own_text, json args) {
  // A non-object argument, a missing `report` and a null `report` all get the same missing-key
  // message.
  if (!args.is_object() || !args.contains("report") || args["report"].is_null()) {
    co_return command_error(
        invalid_args_text(kCommand, "report", std::string("command ") + kCommand + " missing required key report"));
  }
  auto report = read_diag_report(args["report"]);
  if (!report) co_return command_error(invalid_args_text(kCommand, "report", report.error()));
  // Without an address nothing is sent and nothing is logged.
  if (!endpoint->configured()) co_return command_error("no_endpoint");

  // Only failures from here on are logged; bad arguments and a missing endpoint are answered
  // without a log line.
  auto failed = [](const std::string& code) {
    log_info("tanı raporu gönderilemedi (" + code + ")");
    return command_error(code);
  };
  // The program's own texts are fetched only now, after the report has been read and the endpoint
  // checked.
  std::string body = diag_report_body(*report, own_text());
  // The limit counts bytes of the compact body: exactly 1048576 bytes is sent, one more is refused
  // before any request.
  if (body.size() > kDiagBodyLimit) co_return failed("too_large");

  DataRequest request;
  request.url = endpoint->url;
  request.headers.emplace_back("Content-Type", "application/json");
  // A blank key sends no apikey header at all rather than an empty one.
  if (!blank(endpoint->key)) request.headers.emplace_back("apikey", endpoint->key);
  request.body = std::move(body);
  request.post = true;
  // A named awaitable: see the note on co_await temporaries in lib/runtime.hpp.
  auto pending = send_http_request(*endpoint->fetcher, std::move(request));
  FetchResult result = co_await std::move(pending);
  // A transport failure, with no status at all, becomes the fetcher's own error code.
  if (!result) co_return failed(fetch_error_code(result.error()));
  if (auto code = diag_status_code(result->status)) co_return failed(*code);
  log_info("tanı raporu gönderildi");
  // Success answers JSON null.
  co_return nlohmann::ordered_json(nullptr);
}

namespace {

// Any std::exception thrown while sending is logged and becomes an error reply carrying its
// message, so the resolver is resolved in every such case.
asio::awaitable<void> answer(std::shared_ptr<const DiagEndpoint> endpoint, std::function<DiagReportOwnText()> own_text,
                             json args, Resolver resolver) {
  CommandReply reply;
  try {
    auto body = send_diag_report(std::move(endpoint), std::move(own_text), std::move(args));
    reply = co_await std::move(body);
  } catch (const std::exception& e) {
    log_error(std::string("komut başarısız: ") + kCommand + ": " + e.what());
    reply = command_error(e.what());
  }
  resolver.resolve(std::move(reply));
}

}  // namespace

void register_telemetry_commands(CommandTable& table) {
  // When the endpoint lookup fails, the error is answered at once and no task is started.
  table.add_async(kCommand, [](AppHandle& app, json args, Resolver resolver) {
    auto endpoint = shared_object<DiagEndpoint>(app, kCommand, "DiagEndpoint");
    if (!endpoint) return resolver.err(endpoint.error());
    // The report the program built last, and its own version and system text as the report
    // builder writes them.
    auto own_text = [built = built_report(app)] { return own_report_text(*built, DiagReportInputs::from_process()); };
    Runtime::shared().spawn("tanı raporu gönderimi",
                            answer(std::move(*endpoint), std::move(own_text), std::move(args), resolver));
  });
}

}  // namespace va
