// Sending a diagnostic report to a real HTTPS endpoint on 127.0.0.1: the reader of the page's
// report, the request the endpoint receives, the codes of its answers and the log lines.
#include "telemetry/send.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "data/cache.hpp"
#include "data/service.hpp"
#include "http/fetch.hpp"
#include "lib/app.hpp"
#include "lib/log.hpp"
#include "lib/runtime.hpp"
#include "settings/log_capture.hpp"
#include "support/https_server.hpp"
#include "support/temp_dir.hpp"

namespace va {
namespace {

using nlohmann::json;
using ojson = nlohmann::ordered_json;

json sample_report() {
  DiagReport r;
  r.app_version = "1.1.2";
  r.os = "Linux 6.1.0 (Debian GNU/Linux 12 (bookworm))";
  r.settings_summary = {{"language", "tr"}, {"alerts_desktop", "true"}};
  r.watchers = {{"logs", true}, {"screenshots", false}};
  DatasetStatusView d;
  d.key = "items.en";
  d.source = DataSource::Relay;
  d.fetched_at_ms = 1765000000000;
  d.freshness = Freshness::Fresh;
  r.data = {d};
  r.last_lines = {"2026-12-14 15:55:03.042Z INFO Velgan Atlas 1.1.2 başladı"};
  return json::parse(diag_report_json(r).dump());
}

class Endpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    srv.server().Post("/diag", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lk(mu);
      ++requests;
      body = req.body;
      content_type = req.get_header_value("Content-Type");
      has_apikey = req.has_header("apikey");
      apikey = req.get_header_value("apikey");
      res.status = status.load();
    });
    srv.start();
  }

  std::shared_ptr<DiagEndpoint> endpoint(std::string key = "", std::string path = "/diag") {
    auto ep = std::make_shared<DiagEndpoint>();
    ep->url = srv.url(path);
    ep->key = std::move(key);
    HttpClientOptions o;
    o.user_agent = program_user_agent();
    o.ca_file = srv.ca_file();
    o.follow_redirects = false;
    ep->fetcher = std::make_shared<HttpFetcher>(make_http_client(o));
    return ep;
  }

  // The program's own texts as the command takes them: this app's last built report, and the
  // version and system text of the inputs the reports here are built with.
  DiagReportOwnText own() { return own_report_text(*built_report(app), inputs); }

  CommandReply send(std::shared_ptr<const DiagEndpoint> ep, json report) {
    return Runtime::shared().block_on(
        send_diag_report(std::move(ep), [this] { return own(); }, json{{"report", std::move(report)}}));
  }

  // A report as the program builds it: lines from the log, fourteen dataset rows, two of them with
  // the short codes a failed refresh leaves.
  DiagReport build() {
    log_info("Velgan Atlas 1.1.2 başladı");
    log_warn("veri yenilenemedi: items.en (http_503)");
    log_info("izleyici: /home/someone/Oyun/logs izleniyor");
    auto svc = std::make_shared<DataService>("https://relay.invalid/v1/", "https://up.invalid/", "ua", SnapshotIndex{},
                                             nullptr, open_memory_data_cache());
    svc->with_store([](DataStore& s) {
      s.slots["items.en"].last_error = "http_503";
      s.slots["tasks.ru.pve"].last_error = "relay:checksum_mismatch";
    });
    app.registry().manage(svc);
    return build_diag_report(app, inputs);
  }

  test::LogCapture log;
  AppHandle app;
  DiagReportInputs inputs = [] {
    DiagReportInputs in;
    in.app_version = "1.1.2";
    in.os_text = [] { return std::string("Linux 6.1.0 (Debian GNU/Linux 12 (bookworm))"); };
    in.default_screenshots_dir = [] { return std::optional<std::filesystem::path>(); };
    return in;
  }();
  test::TestHttpsServer srv;
  std::mutex mu;
  std::atomic<int> status{204};
  int requests = 0;
  std::string body, content_type, apikey;
  bool has_apikey = false;
};

TEST_F(Endpoint, TheStatusDecidesTheAnswerAndTheLogLine) {
  struct Case {
    int status;
    CommandReply reply;
    std::string line;
  } cases[] = {
      {204, ojson(nullptr), "INFO tanı raporu gönderildi"},
      {200, ojson(nullptr), "INFO tanı raporu gönderildi"},
      {413, command_error("too_large"), "INFO tanı raporu gönderilemedi (too_large)"},
      {429, command_error("rate_limited"), "INFO tanı raporu gönderilemedi (rate_limited)"},
      {404, command_error("rejected"), "INFO tanı raporu gönderilemedi (rejected)"},
      {503, command_error("server_error"), "INFO tanı raporu gönderilemedi (server_error)"},
      // Redirects are not followed; a 3xx is the endpoint's final answer.
      {304, command_error("server_error"), "INFO tanı raporu gönderilemedi (server_error)"},
      {307, command_error("server_error"), "INFO tanı raporu gönderilemedi (server_error)"},
  };
  auto ep = endpoint();
  for (const auto& c : cases) {
    status = c.status;
    EXPECT_EQ(send(ep, sample_report()), c.reply) << c.status;
    EXPECT_EQ(log.lines().back(), c.line) << c.status;
  }
  EXPECT_EQ(requests, 8);
}

TEST_F(Endpoint, AReportAsBuiltIsSentUnchangedAndTheKeyTravelsOnlyAsItsHeader) {
  const DiagReport built = build();
  ASSERT_EQ(built.data.size(), 14u);
  ASSERT_GE(built.last_lines.size(), 3u);
  const auto as_json = json::parse(diag_report_json(built).dump());
  ASSERT_TRUE(send(endpoint(), as_json));
  EXPECT_EQ(content_type, "application/json");
  EXPECT_FALSE(has_apikey);
  EXPECT_EQ(body, diag_report_json(built).dump());
  EXPECT_NE(body.find("/home/<kullanıcı>/Oyun"), std::string::npos) << body;

  // Written anew: an extra member stays behind, the members keep their order, no line breaks.
  auto with_extra = as_json;
  with_extra["extra"] = "not sent";
  ASSERT_TRUE(send(endpoint("k-123secret"), with_extra));
  EXPECT_TRUE(has_apikey);
  EXPECT_EQ(apikey, "k-123secret");
  EXPECT_EQ(body, diag_report_json(built).dump());
  EXPECT_EQ(body.find('\n'), std::string::npos);
  for (const auto& l : log.lines()) EXPECT_EQ(l.find("k-123secret"), std::string::npos) << l;
}

TEST_F(Endpoint, NothingThePageWroteInAnyMemberReachesTheBody) {
  const DiagReport built = build();
  const auto built_json = ojson::parse(diag_report_json(built).dump());
  ASSERT_EQ(built_json["data"][0]["key"], "items.en");
  ASSERT_EQ(built_json["data"][0]["last_error"], "http_503");
  const std::string token = "ghp_Zq81mYcVw04TtaLkeNsXpQ";
  const std::string name = "Ayşe Demirtaş";
  // Lower-case words that look like the short codes a failed refresh leaves.
  const std::vector<std::string> code_like = {"my_home_address", "hunter2_password", "ghp_lowercase_token_x"};
  auto report = json::parse(diag_report_json(built).dump());
  report["app_version"] = token + " " + name;
  report["os"] = name + " " + token;
  report["settings_summary"][token] = name;
  report["settings_summary"][name] = token;
  report["watchers"][token] = true;
  report["watchers"][name] = false;
  report["data"][1]["last_error"] = token;
  report["data"][2]["last_error"] = name;
  report["data"][3]["fetched_at_ms"] = 4702111234474983745ull;  // a number that spells a text
  report["data"][4]["source"] = "upstream";
  report["data"][5]["freshness"] = "hidden";
  for (const auto& code : code_like) {
    auto row = report["data"][0];
    row["last_error"] = code;
    row["fetched_at_ms"] = 4702111234474983745ull;
    report["data"].push_back(row);
  }
  report["data"].push_back(report["data"][0]);  // a built row once more than the report held it
  report["data"].push_back({{"key", token}, {"freshness", "none"}});
  report["data"].push_back({{"key", name}, {"freshness", "fresh"}, {"last_error", "timeout"}});
  const std::string first_line = report["last_lines"][0];
  report["last_lines"].push_back(token);
  report["last_lines"].push_back(name);
  report["last_lines"].push_back(first_line + " " + token);
  report["last_lines"].push_back(first_line);  // a built line once more than the report held it

  ASSERT_TRUE(send(endpoint(), report));
  for (const auto& secret : {token, name, code_like[0], code_like[1], code_like[2], std::string("4702111234474983745")})
    EXPECT_EQ(body.find(secret), std::string::npos) << secret << " in " << body;
  auto sent = ojson::parse(body);
  EXPECT_EQ(sent["app_version"], "1.1.2");
  EXPECT_EQ(sent["os"], "Linux 6.1.0 (Debian GNU/Linux 12 (bookworm))");
  EXPECT_EQ(sent["watchers"], built_json["watchers"]);
  EXPECT_EQ(sent["settings_summary"], built_json["settings_summary"]);
  // Only the rows the page gave back as they were built, each once: the five it changed are gone.
  ASSERT_EQ(built_json["data"][4]["source"], nullptr);
  ASSERT_NE(built_json["data"][5]["freshness"], "hidden");
  auto expected_rows = built_json["data"];
  expected_rows.erase(expected_rows.begin() + 1, expected_rows.begin() + 6);
  EXPECT_EQ(sent["data"], expected_rows);
  EXPECT_EQ(sent["last_lines"], ojson(built.last_lines));
  // The body's own function takes the same road, whoever calls it.
  EXPECT_EQ(diag_report_body(*read_diag_report(report), own()), body);

  // Before the program has built a report (a fresh app), nothing of the page's report is sent.
  AppHandle fresh;
  const auto nothing_built =
      ojson::parse(diag_report_body(*read_diag_report(report), own_report_text(*built_report(fresh), inputs)));
  EXPECT_EQ(nothing_built.dump(),
            R"x({"app_version":"1.1.2","os":"Linux 6.1.0 (Debian GNU/Linux 12 (bookworm))","settings_summary":{},)x"
            R"x("watchers":{},"data":[],"last_lines":[]})x");
}

// Summary entries and watchers travel on only as the built report holds them: a known key with
// another of its words, or a watcher turned round, is left behind like a key the report never writes.
TEST_F(Endpoint, OnlyTheSummaryAndWatcherEntriesTheReportBuiltAreSent) {
  const DiagReport built = build();
  ASSERT_EQ(built.settings_summary.at("language"), "tr");
  ASSERT_EQ(built.settings_summary.at("telemetry"), "false");
  ASSERT_FALSE(built.watchers.at("logs"));
  const std::string mail = "someone.private@example.org";
  const std::string token = "ghp_Zq81mYcVw04TtaLkeNsXpQ";
  auto report = json::parse(diag_report_json(built).dump());
  report["settings_summary"][mail] = token;
  report["settings_summary"][token] = mail;
  report["settings_summary"]["language"] = mail;
  report["settings_summary"]["telemetry"] = "true";
  report["watchers"][mail] = true;
  report["watchers"][token] = false;
  report["watchers"]["logs"] = true;
  ASSERT_TRUE(send(endpoint(), report));
  EXPECT_EQ(body.find(mail), std::string::npos) << body;
  EXPECT_EQ(body.find(token), std::string::npos) << body;
  auto sent = ojson::parse(body);
  auto summary = ojson::parse(diag_report_json(built).dump())["settings_summary"];
  summary.erase("language");
  summary.erase("telemetry");
  EXPECT_EQ(sent["settings_summary"], summary);
  EXPECT_EQ(sent["watchers"].dump(), R"({"screenshots":false})");
}

TEST_F(Endpoint, ReadsBothFormsAndRefusesMalformedReportsWithoutSendingOrLogging) {
  auto ep = endpoint();
  // The array form of the report and of a data entry; a data entry without its optional members.
  // Both rows are ones the built report holds (no source, time or error yet), so both are sent.
  const auto built = ojson::parse(diag_report_json(build()).dump());
  auto row_of = [&](const std::string& key) {
    for (const auto& row : built["data"])
      if (row["key"] == key) return row.dump();
    return std::string("none");
  };
  ASSERT_EQ(row_of("prices.pve"), R"({"key":"prices.pve","source":null,"fetched_at_ms":null,"freshness":"none","last_error":null})");
  ASSERT_EQ(row_of("tasks.en.regular"),
            R"({"key":"tasks.en.regular","source":null,"fetched_at_ms":null,"freshness":"none","last_error":null})");
  json as_array = json::array();
  for (const char* k : {"app_version", "os", "settings_summary", "watchers", "data", "last_lines"})
    as_array.push_back(json::parse(built[k].dump()));
  as_array[4] = json::array({json::array({"prices.pve", nullptr, nullptr, "none"}), {{"key", "tasks.en.regular"}, {"freshness", "none"}}});
  EXPECT_TRUE(send(ep, as_array));
  auto sent = ojson::parse(body);
  EXPECT_EQ(sent["data"].dump(), "[" + row_of("prices.pve") + "," + row_of("tasks.en.regular") + "]");
  EXPECT_EQ(sent["settings_summary"], built["settings_summary"]);
  EXPECT_EQ(sent["last_lines"], built["last_lines"]);
  const int sent_before = requests;
  const auto lines_before = log.lines();

  auto without = [](const char* key) {
    auto r = sample_report();
    r.erase(key);
    return r;
  };
  auto with = [](const json::json_pointer& at, json v) {
    auto r = sample_report();
    r[at] = std::move(v);
    return r;
  };
  struct Case {
    json report;
    std::string message;
  } cases[] = {
      {without("os"), "missing field `os`"},
      {without("last_lines"), "missing field `last_lines`"},
      {with("/data/0/freshness"_json_pointer, "old"),
       "unknown variant `old`, expected one of `fresh`, `stale`, `hidden`, `none` (field `freshness` of struct "
       "DatasetStatusView) (field `data` of struct DiagReport)"},
      {with("/data/0/source"_json_pointer, "cloud"), "unknown variant `cloud`"},
      {[&] {
         auto r = sample_report();
         r["data"][0].erase("freshness");
         return r;
       }(),
       "missing field `freshness`"},
      {with("/watchers/logs"_json_pointer, "yes"), "invalid type: string \"yes\", expected a boolean"},
      {with("/settings_summary/language"_json_pointer, 1), "invalid type: integer `1`, expected a string"},
      {with("/last_lines/0"_json_pointer, nullptr), "invalid type: null, expected a string"},
      {with("/data/0/fetched_at_ms"_json_pointer, -5), "invalid value: integer `-5`, expected u64"},
      {json::array({"1.1.2", "Linux"}), "invalid length 2, expected struct DiagReport with 6 elements"},
      {"report", "invalid type: string \"report\", expected struct DiagReport"},
  };
  for (const auto& c : cases) {
    auto r = send(ep, c.report);
    ASSERT_FALSE(r) << c.report.dump();
    EXPECT_EQ(r.error().rfind("invalid args `report` for command `diag_report_send`: ", 0), 0u) << r.error();
    EXPECT_NE(r.error().find(c.message), std::string::npos) << r.error();
  }
  auto missing = Runtime::shared().block_on(send_diag_report(ep, [this] { return own(); }, json::object()));
  EXPECT_EQ(missing.error(),
            "invalid args `report` for command `diag_report_send`: command diag_report_send missing required key report");
  EXPECT_EQ(requests, sent_before);
  EXPECT_EQ(log.lines(), lines_before);
}

TEST_F(Endpoint, NoEndpointAndOversizedReportsSendNothing) {
  auto none = endpoint();
  none->url = "  ";
  const auto lines_before = log.lines();
  EXPECT_EQ(send(none, sample_report()), command_error("no_endpoint"));
  EXPECT_EQ(log.lines(), lines_before);

  // The log writer cuts its lines, but the log files may hold a longer one written by other hands:
  // a report built from it passes the limit and is not sent.
  std::filesystem::path folder;
  {
    LogLock lock;
    folder = lock.file()->current_path().parent_path();
  }
  std::string long_line;
  while (long_line.size() <= kDiagBodyLimit) long_line += "harita yüklenemedi ";
  test::write_file(folder / kLogBackupName, long_line + "\n");
  const DiagReport built = build();
  ASSERT_GT(diag_report_json(built).dump().size(), kDiagBodyLimit);
  EXPECT_EQ(send(endpoint(), json::parse(diag_report_json(built).dump())), command_error("too_large"));
  EXPECT_EQ(log.lines().back(), "INFO tanı raporu gönderilemedi (too_large)");
  EXPECT_EQ(requests, 0);
  EXPECT_EQ(diag_status_code(299), std::nullopt);
  EXPECT_EQ(diag_status_code(199), "server_error");
  EXPECT_EQ(diag_status_code(499), "rejected");
}

TEST_F(Endpoint, ATransportFailureIsItsShortCode) {
  auto ep = endpoint();
  srv.stop();
  EXPECT_EQ(send(ep, sample_report()), command_error("connect"));
  EXPECT_EQ(log.lines().back(), "INFO tanı raporu gönderilemedi (connect)");
}

}  // namespace
}  // namespace va
