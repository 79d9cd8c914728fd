// The backend request frame: error codes from replies, the headers of a request, the reading of
// a server function's reply, and a client that never follows a redirect.
#include <gtest/gtest.h>

#include "account/api.hpp"
#include "lib/runtime.hpp"
#include "http/fetch.hpp"
#include "support/https_server.hpp"

namespace va::account {
namespace {

using json = nlohmann::json;

// A body code wins even over a 401, but only inside {"error":{"code":...}}; a capital letter, a
// digit, a single character or 41 characters make it fall back to the status: 401 unauthorized,
// 429 rate_limited, any other status here server_error, with the status kept in every case.
TEST(ParseApiError, CodeFromTheBodyElseFromTheStatus) {
  struct Case {
    uint16_t status;
    std::string body;
    std::string code;
  };
  const Case cases[] = {
      {403, R"({"error":{"code":"too_soon"}})", "too_soon"},
      {401, R"({"error":{"code":"too_soon"}})", "too_soon"},
      {403, R"({"error":"x"})", "server_error"},
      {401, "", "unauthorized"},
      {429, "not json", "rate_limited"},
      {500, R"({"error":{"code":"a"}})", "server_error"},                                           // one character
      {500, R"({"error":{"code":")" + std::string(41, 'a') + R"("}})", "server_error"},        // 41 characters
      {500, R"({"error":{"code":")" + std::string(40, 'a') + R"("}})", std::string(40, 'a')},  // 40 characters
      {400, R"({"error":{"code":"Too_soon"}})", "server_error"},
      {400, R"({"error":{"code":"too_soon2"}})", "server_error"},
      {404, R"([1])", "server_error"},
  };
  for (const auto& c : cases) {
    DataResponse r;
    r.status = c.status;
    r.body = c.body;
    ApiError e = parse_api_error(r);
    EXPECT_EQ(e.code, c.code) << c.body;
    EXPECT_EQ(e.status, c.status) << c.body;
  }
}

TEST(BuildApiRequest, HeadersInOrderAndOnlyWhatIsGiven) {
  // Base URL, key, user agent and fetcher; no fetcher is given because this test only builds
  // requests.
  BackendConfig b{"https://x.test", "key", "ZeduziRavar/1 (+https://site.test)", nullptr};
  // A POST to the base URL plus path; with no token and no body only the user agent, Accept and
  // apikey headers appear, in that order.
  auto bare = build_api_request(b, "/auth/v1/otp", std::nullopt, std::nullopt);
  EXPECT_TRUE(bare.post);
  EXPECT_EQ(bare.url, "https://x.test/auth/v1/otp");
  EXPECT_FALSE(bare.body);
  EXPECT_EQ(bare.headers, (HeaderList{{"User-Agent", "ZeduziRavar/1 (+https://site.test)"},
                                      {"Accept", "application/json"},
                                      {"apikey", "key"}}));
  // A token adds Authorization as the fourth header and a body adds Content-Type as the fifth; the
  // body text has its keys sorted, as nlohmann::json objects keep them.
  auto full = build_api_request(b, "/functions/v1/me", std::string("tok"), json{{"b", 1}, {"a", "x"}});
  EXPECT_EQ(full.headers[3], (std::pair<std::string, std::string>{"Authorization", "Bearer tok"}));
  EXPECT_EQ(full.headers[4], (std::pair<std::string, std::string>{"Content-Type", "application/json"}));
  EXPECT_EQ(*full.body, R"({"a":"x","b":1})");
}

TEST(SendBackendRequest, ReadsTheReplyOfAServerFunction) {
  test::TestHttpsServer srv;
  // The handler hands these out one per call, in order: a JSON null reads as a value, while an
  // empty 204, a cut-off object and arrays nested 200 deep each come back as invalid_response.
  std::vector<std::pair<int, std::string>> replies = {
      {200, "null"}, {204, ""}, {200, "{"}, {200, std::string(200, '[') + std::string(200, ']')}, {200, R"({"a":[1]})"}};
  size_t next = 0;
  srv.server().Post("/functions/v1/f", [&](const httplib::Request&, httplib::Response& r) {
    auto [status, body] = replies[next++];
    r.status = status;
    r.set_content(body, "application/json");
  });
  srv.start();
  HttpClientOptions o;
  o.ca_file = srv.ca_file();
  BackendConfig b{srv.url(""), "key", "ua", std::make_shared<HttpFetcher>(make_http_client(o))};
  // Each run sends the same call and blocks until its coroutine finishes on the shared runtime.
  auto run = [&]() { return Runtime::shared().block_on(call_backend_function(b, "f", "tok", json::object())); };
  auto null_reply = run();
  ASSERT_TRUE(null_reply);
  EXPECT_TRUE(null_reply->is_null());
  for (int i = 0; i < 3; ++i) {
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "invalid_response") << i;
  }
  auto ok = run();
  ASSERT_TRUE(ok);
  EXPECT_EQ((*ok)["a"][0], 1);

  // No client: a network failure with its kind.
  BackendConfig none{srv.url(""), "key", "ua", std::make_shared<HttpFetcher>()};
  auto failed = Runtime::shared().block_on(call_backend_function(none, "f", "tok", json::object()));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), (ApiError{"network", 0, "client_init"}));
  EXPECT_EQ(failed.error().log_form(), "network/client_init");
}

}  // namespace
}  // namespace va::account
