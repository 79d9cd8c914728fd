// The remote-configuration task against a real HTTPS server on 127.0.0.1: the request, what is
// cached and applied, the answers that fail a cycle, the once-per-change log line and the waits.
#include "app_config/task.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <mutex>

#include "app_config/remote_fixture.hpp"
#include "app_config/state.hpp"
#include "lib/runtime.hpp"
#include "settings/log_capture.hpp"
#include "settings/store.hpp"
#include "state/worker.hpp"
#include "support/https_server.hpp"

namespace va {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// One scripted reply of the test server. The handler takes replies from the front of `answers`,
// one per request, so a list describes a run of cycles in order.
struct Answer {
  int status = 200;
  std::string body;
};

// Keeps the requests it sends, then sends them as the program does.
class RecordingFetcher final : public HttpFetcher {
 public:
  using HttpFetcher::HttpFetcher;
  // Copies the request into `sent` under the lock, then lets the base class really send it. The
  // lock's scope closes before the co_await, so it is never held while the coroutine is suspended.
  asio::awaitable<FetchResult> send(DataRequest request) const override {
    {
      std::lock_guard lk(mu);
      sent.push_back(request);
    }
    auto pending = HttpFetcher::send(std::move(request));
    FetchResult result = co_await std::move(pending);
    co_return result;
  }
  // Both members are mutable because the overridden `send` is const. Tests read `sent` without the
  // lock, but only after `block_on` has returned.
  mutable std::mutex mu;
  mutable std::vector<DataRequest> sent;
};

class RemoteConfigTask : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each request is recorded as one string holding path, `select` parameter, `apikey` and
    // `Accept`, so a single comparison checks all four. Once the queue is empty the server answers
    // 500 with an empty body, so a run with more cycles than scripted replies fails with http_500.
    server.server().Get("/rest/v1/app_config", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lk(mu);
      seen.push_back(req.path + "?select=" + req.get_param_value("select") + " apikey=" +
                     req.get_header_value("apikey") + " accept=" + req.get_header_value("Accept"));
      Answer a = answers.empty() ? Answer{500, ""} : answers.front();
      if (!answers.empty()) answers.pop_front();
      res.status = a.status;
      res.set_content(a.body, "application/json");
    });
    server.start();
    HttpClientOptions o;
    o.user_agent = program_user_agent();
    o.ca_file = server.ca_file();
    // The client trusts the test server's CA file and sends the program's user agent, so the fetch
    // goes over real HTTPS to 127.0.0.1.
    fetcher = std::make_shared<RecordingFetcher>(make_http_client(o));

    app.set_event_sink(sink);
    // The settings database is in memory, and it is where `cached()` reads the stored
    // configuration. The app's registry holds it together with the configuration state (running
    // "1.1.2") and the kill-switch flags that the cycle updates.
    auto opened = create_settings_schema(":memory:");
    ASSERT_TRUE(opened);
    auto db = std::make_shared<AppDb>();
    db->conn = std::move(*opened);
    auto app_state = std::make_shared<AppState>();
    app_state->db = db;
    app.registry().manage(app_state);
    state = std::make_shared<RemoteConfigState>("1.1.2");
    app.registry().manage(state);
    app.registry().manage(flags);
    this->db = db;
  }

  // The running version here matches the state's "1.1.2". A minimum above it, such as "1.2.0",
  // therefore makes an update required.
  RemoteConfigTaskOptions options(std::string base) {
    RemoteConfigTaskOptions o;
    o.base_url = std::move(base);
    o.publishable_key = "sb_publishable_test_key";
    o.running_version = "1.1.2";
    return o;
  }

  // Runs one cycle to completion on the shared runtime. `nullopt` means success; otherwise the
  // result is the error word, such as "http_401" or "invalid_response".
  std::optional<std::string> cycle(const std::string& base) {
    auto o = options(base);
    return Runtime::shared().block_on(remote_config_cycle(app, *fetcher, o));
  }

  void answer(std::vector<Answer> list) {
    std::lock_guard lk(mu);
    answers.assign(list.begin(), list.end());
  }

  // Dereferences the read's result on the assumption that the read itself succeeds. The inner
  // optional is empty when nothing has been cached.
  std::optional<std::string> cached() {
    std::lock_guard lk(db->mu);
    return *read_setting_value(db->conn, kRemoteConfigCacheKey);
  }

  // Runs the task until it has waited `waits` times; gives the waits.
  std::vector<int64_t> run_task(const std::string& base, size_t waits, std::function<double()> r) {
    std::vector<int64_t> recorded;
    auto o = options(base);
    o.random_unit = std::move(r);
    // Replaces sleeping. Each requested delay is recorded in milliseconds, and the call returns
    // false on the `waits`-th wait, which ends the task. `recorded` is captured by reference,
    // which holds because `block_on` returns only after the task has finished.
    o.wait = [&recorded, waits](std::chrono::milliseconds d) -> asio::awaitable<bool> {
      recorded.push_back(d.count());
      co_return recorded.size() < waits;
    };
    Runtime::shared().block_on(run_remote_config_task(app, fetcher, std::move(o)));
    return recorded;
  }

  test::TestHttpsServer server;
  std::mutex mu;
  std::deque<Answer> answers;
  std::vector<std::string> seen;
  std::shared_ptr<RecordingFetcher> fetcher;
  AppHandle app;
  std::shared_ptr<test::RemoteSink> sink = std::make_shared<test::RemoteSink>();
  std::shared_ptr<AppDb> db;
  std::shared_ptr<RemoteConfigState> state;
  std::shared_ptr<KillSwitchFlags> flags = std::make_shared<KillSwitchFlags>();
};

TEST_F(RemoteConfigTask, RequestsTheRowsAndAnEmptyTableSwitchesEveryParserOn) {
  // The log parser starts disabled, and the empty table must switch it back on.
  flags->log_parser_disabled->store(true);
  answer({{200, "[]"}});
  // A base ending in extra slashes still produces the single-slash path checked on the next lines.
  EXPECT_EQ(cycle(server.url("//")), std::nullopt);
  ASSERT_EQ(fetcher->sent.size(), 1u);
  EXPECT_EQ(fetcher->sent[0].url, server.url("/rest/v1/app_config?select=key,value"));
  EXPECT_EQ(fetcher->sent[0].headers,
            (HeaderList{{"apikey", "sb_publishable_test_key"}, {"Accept", "application/json"}}));
  EXPECT_FALSE(fetcher->sent[0].post);
  EXPECT_FALSE(fetcher->sent[0].timeout);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "/rest/v1/app_config?select=key,value apikey=sb_publishable_test_key accept=application/json"}));
  EXPECT_EQ(cached(), "[]");
  EXPECT_FALSE(flags->log_parser_disabled->load());
  // The default record was held already: nothing to announce.
  EXPECT_TRUE(sink->events().empty());
}

TEST_F(RemoteConfigTask, CachesTheRewrittenArrayAndAppliesIt) {
  // The body has surrounding white space, mixed key order, a nested object and an unknown "extra"
  // field. The cache stores it re-serialized with sorted keys and no white space, keeping the
  // unknown field.
  answer({{200, R"( [ {"value": {"tr": "Bakım", "en": "Upkeep"}, "key": "announcement", "extra": 1},
                      {"key":"min_supported_version","value":"1.2.0"} ] )"}});
  EXPECT_EQ(cycle(server.url("")), std::nullopt);
  EXPECT_EQ(cached(),
            R"([{"extra":1,"key":"announcement","value":{"en":"Upkeep","tr":"Bakım"}},{"key":"min_supported_version","value":"1.2.0"}])");
  // "1.2.0" is above the running "1.1.2", so an update is required, and the change is announced
  // exactly once as remote_config_changed.
  EXPECT_TRUE(state->update_required());
  ASSERT_EQ(sink->events().size(), 1u);
  EXPECT_EQ(sink->events()[0].first, "remote_config_changed");
}

TEST_F(RemoteConfigTask, AnswersThatFailACycleLeaveTheCacheAndRecordAlone) {
  {
    std::lock_guard lk(db->mu);
    ASSERT_TRUE(write_setting_text(db->conn, kRemoteConfigCacheKey, R"([{"key":"flags","value":{"a":true}}])"));
  }
  // Two quotes and two brackets plus limit−4 'x' make exactly kRemoteConfigBodyLimit bytes;
  // `over_limit` is one byte more.
  std::string at_limit = "[\"" + std::string(kRemoteConfigBodyLimit - 4, 'x') + "\"]";
  std::string over_limit = "[\"" + std::string(kRemoteConfigBodyLimit - 3, 'x') + "\"]";
  // 200 nested arrays are rejected as invalid_response, as are a leading UTF-8 BOM, a non-array
  // body and truncated JSON. Any status other than 200, including 201 and 304, fails as
  // http_<status>.
  std::string deep = std::string(200, '[') + std::string(200, ']');
  struct Case {
    Answer answer;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {{200, "{}"}, "invalid_response"},   {{200, "null"}, "invalid_response"},
      {{200, "[1,"}, "invalid_response"},  {{200, "\xEF\xBB\xBF[]"}, "invalid_response"},
      {{200, deep}, "invalid_response"},   {{200, over_limit}, "invalid_response"},
      {{304, ""}, "http_304"},             {{401, "[]"}, "http_401"},
      {{201, "[]"}, "http_201"},
  };
  for (const auto& c : cases) {
    answer({c.answer});
    EXPECT_EQ(cycle(server.url("")), c.error) << c.answer.status << " " << c.answer.body.substr(0, 20);
    EXPECT_EQ(cached(), R"([{"key":"flags","value":{"a":true}}])");
  }
  EXPECT_TRUE(sink->events().empty());
  answer({{200, at_limit}});
  EXPECT_EQ(cycle(server.url("")), std::nullopt);
  // A body of exactly the limit is accepted and cached byte for byte.
  EXPECT_EQ(cached()->size(), kRemoteConfigBodyLimit);
  // Without a client every cycle fails with the fetch's own code.
  auto no_client = std::make_shared<HttpFetcher>(nullptr);
  auto o = options(server.url(""));
  EXPECT_EQ(Runtime::shared().block_on(remote_config_cycle(app, *no_client, o)), "client_init");
}

TEST_F(RemoteConfigTask, EachDistinctFailureIsLoggedOnceAndSuccessResetsIt) {
  test::LogCapture log;
  // With random 0.5 the factor is 1: failures wait 60000, then 120000, 240000 and 480000 ms, and
  // the success waits 21600000 ms (six hours). The next 404 starts again at 60000. http_500 is
  // logged once for three repeats; the success clears the remembered failure, so the later 404 is
  // logged again.
  answer({{500, ""}, {500, ""}, {500, ""}, {404, ""}, {200, "[]"}, {404, ""}});
  auto waits = run_task(server.url(""), 6, [] { return 0.5; });
  EXPECT_EQ(waits, (std::vector<int64_t>{60000, 120000, 240000, 480000, 21600000, 60000}));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"INFO uzak yapılandırma alınamadı (http_500)",
                                                   "INFO uzak yapılandırma alınamadı (http_404)",
                                                   "INFO uzak yapılandırma alınamadı (http_404)"}));
}

TEST_F(RemoteConfigTask, RetryWaitsGrowToTheCapWithinTheRandomSpread) {
  // Nothing listens on the server's port once it is stopped: every cycle fails to connect.
  std::string base = server.url("");
  server.stop();
  // Random 0 gives 0.8× the base and random just below 1 gives 1.2×. The base doubles from 60000
  // ms to a cap of 1800000 ms: 0.8×960000 = 768000, then 0.8×1800000 = 1440000; 1.2×960000 =
  // 1152000, then 2160000.
  auto low = run_task(base, 8, [] { return 0.0; });
  auto high = run_task(base, 8, [] { return std::nextafter(1.0, 0.0); });
  EXPECT_EQ(low, (std::vector<int64_t>{48000, 96000, 192000, 384000, 768000, 1440000, 1440000, 1440000}));
  EXPECT_EQ(high, (std::vector<int64_t>{72000, 144000, 288000, 576000, 1152000, 2160000, 2160000, 2160000}));
  // The program's random source must stay in [0, 1) so that the spread never reaches 1.2× the base
  // plus one step.
  for (int i = 0; i < 1000; ++i) {
    double r = os_random_unit();
    ASSERT_GE(r, 0.0);
    ASSERT_LT(r, 1.0);
  }
}

}  // namespace
}  // namespace va
