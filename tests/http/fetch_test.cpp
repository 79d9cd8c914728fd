/*
 * Tests the HTTP fetch layer against a local TLS test server whose certificate authority is given
 * to the client. The fixture registers every route before it starts the server and then builds one
 * client for each test. Each test sends DataRequests through fetch_bytes_blocking, or through an
 * HttpFetcher run on a Runtime, and checks the status, body and headers, or the short code that
 * fetch_error_code returns. The tests without the fixture use raw sockets to get ports that are
 * silent or have no listener, change proxy variables in the environment, or read the symbols of
 * the built executable.
 */
#include "http/fetch.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>

#include "lib/runtime.hpp"
#include "support/https_server.hpp"
#include "support/plain_http_loopback.hpp"

namespace va {
namespace {

using namespace std::chrono_literals;

// Builds a client that trusts the test server's own authority through ca_file and sends the
// program's user agent. overall caps the whole request: 30 s by default, raised only by the
// body-limit test.
std::shared_ptr<HttpClient> trusting_client(const test::TestHttpsServer& srv,
                                            std::chrono::milliseconds overall = 30000ms) {
  HttpClientOptions o;
  o.user_agent = program_user_agent();
  o.ca_file = srv.ca_file();
  o.overall_timeout = overall;
  return make_http_client(o);
}

// Sets only the url, so every other field keeps its default. The echo test shows that the default
// is a GET with no body. Tests that need POST or headers set them on the returned value.
DataRequest get(std::string url) {
  DataRequest r;
  r.url = std::move(url);
  return r;
}

// Compresses in a single deflate call with Z_FINISH. Adding 16 to the window bits makes zlib write
// a gzip wrapper rather than a zlib one. The output buffer is the input size plus 64 bytes, and
// total_out then trims it to the real compressed length.
std::string gzip(const std::string& in) {
  z_stream zs{};
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(in.size() + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

class Fetch : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = srv.server();
    // Joins method, body, User-Agent, X-One and Accept-Encoding with '|', so one string shows what
    // the client sent. A header that is absent leaves an empty field between two pipes.
    s.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + "|" + req.body + "|" + req.get_header_value("User-Agent") + "|" +
                          req.get_header_value("X-One") + "|" + req.get_header_value("Accept-Encoding"),
                      "text/plain");
    });
    // The POST route echoes only the method and the body, so the header fields of the GET echo are
    // not part of its answer.
    s.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + "|" + req.body, "text/plain");
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not here", "text/plain");
    });
    // Sends one plain ASCII header and one whose value holds bytes above 0x7F, for the
    // header-filtering test.
    s.Get("/headers", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("X-Plain", "ok");
      res.set_header("X-Latin", "caf\xC3\xA9");
      res.set_content("", "text/plain");
    });
    // This route and /over bracket the size limit: one body of exactly kFetchBodyLimit bytes and
    // one a single byte longer.
    s.Get("/exact", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kFetchBodyLimit, 'a'), "application/octet-stream");
    });
    s.Get("/over", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(kFetchBodyLimit + 1, 'a'), "application/octet-stream");
    });
    s.Get("/gz", [](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", "gzip");
      res.set_content(gzip("{\"decoded\":true}"), "application/json");
    });
    // Points at plain http on loopback. The client must refuse this redirect with the code
    // "redirect".
    s.Get("/to-http", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://127.0.0.1:9/plain");
    });
    // Captures this so it can build an https URL on the same server. The target is /missing, so a
    // redirect that is followed ends as a 404.
    s.Get("/to-https", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(srv.url("/missing"));
    });
    srv.start();
    client = trusting_client(srv);
    ASSERT_TRUE(client);
  }

  test::TestHttpsServer srv;
  std::shared_ptr<HttpClient> client;
};

TEST_F(Fetch, MethodsBodiesAndHeaders) {
  DataRequest g = get(srv.url("/echo"));
  g.headers = {{"X-One", "1"}};
  auto r = fetch_bytes_blocking(client, g);
  ASSERT_TRUE(r) << fetch_error_code(r.error());
  EXPECT_EQ(r->status, 200);
  // The empty field between the first two pipes is the missing GET body. The last field shows that
  // the client advertises gzip without the test asking for it.
  EXPECT_EQ(r->body, "GET||ZeduziRavar/1.1.2 (+)|1|gzip");

  // The same URL becomes a POST once post and body are set. Only the route that answers changes.
  DataRequest p = get(srv.url("/echo"));
  p.post = true;
  p.body = std::string("{\"a\":1}");
  r = fetch_bytes_blocking(client, p);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "POST|{\"a\":1}");
}

// A 404 comes back as a successful result that carries the status, not as a fetch error.
TEST_F(Fetch, EveryStatusIsAResponse) {
  auto r = fetch_bytes_blocking(client, get(srv.url("/missing")));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "not here");
  // A redirect to https is followed.
  r = fetch_bytes_blocking(client, get(srv.url("/to-https")));
  ASSERT_TRUE(r);
  // The 404 can only come from /missing, so it proves the redirect was followed to its target.
  EXPECT_EQ(r->status, 404);
}

// Every name returned must equal its own lowercase form. A header whose value has non-visible
// bytes is dropped whole rather than cleaned.
TEST_F(Fetch, HeadersThatAreNotVisibleAsciiAreLeftOut) {
  auto r = fetch_bytes_blocking(client, get(srv.url("/headers")));
  ASSERT_TRUE(r);
  bool plain = false, latin = false;
  for (const auto& [n, v] : r->headers) {
    // Lowercases a copy of the name byte by byte, casting to unsigned char so that bytes above
    // 0x7F stay valid input for tolower.
    EXPECT_EQ(n, [&n = n] {
      std::string l = n;
      for (auto& c : l) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return l;
    }());
    plain |= n == "x-plain" && v == "ok";
    latin |= n == "x-latin";
  }
  EXPECT_TRUE(plain);
  EXPECT_FALSE(latin);
}

// Lowercases the names and gathers the case variants of one name at the place where the name first
// appears, keeping the values in their order. Set-Cookie at index 0, 2 and 5 becomes three
// adjacent entries before content-type. The header with the byte 0x80 is dropped.
TEST(FetchHeaders, RepeatedNamesAreGroupedAtTheirFirstPlace) {
  HeaderList raw = {{"Set-Cookie", "a=1"}, {"Content-Type", "text/plain"}, {"set-cookie", "b=2"},
                    {"X-Bin", "\x80"},      {"Vary", "Accept"},             {"SET-COOKIE", "c=3"}};
  HeaderList want = {{"set-cookie", "a=1"}, {"set-cookie", "b=2"}, {"set-cookie", "c=3"},
                     {"content-type", "text/plain"}, {"vary", "Accept"}};
  EXPECT_EQ(detail::collect_response_headers(raw), want);
}

TEST_F(Fetch, BodyLimitIsExact) {
  // Two 64 MiB bodies through TLS on a loaded machine can outlast the usual time limit; this test
  // is about the size limit only.
  auto patient = trusting_client(srv, std::chrono::milliseconds(180000));
  auto r = fetch_bytes_blocking(patient, get(srv.url("/exact")));
  ASSERT_TRUE(r) << fetch_error_code(r.error());
  // A body of exactly the limit comes back whole. One byte more gives the "too_large" error rather
  // than a cut-off body.
  EXPECT_EQ(r->body.size(), kFetchBodyLimit);
  r = fetch_bytes_blocking(patient, get(srv.url("/over")));
  ASSERT_FALSE(r);
  EXPECT_EQ(fetch_error_code(r.error()), "too_large");
}

// The client inflates a gzip body without being asked, so the caller sees the original JSON.
TEST_F(Fetch, GzipBodiesAreDecoded) {
  auto r = fetch_bytes_blocking(client, get(srv.url("/gz")));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "{\"decoded\":true}");
}

// Malformed URLs, non-https schemes, a header name with a space, and header values with a line
// feed or DEL are all refused with "request". The downgrading redirect is refused with "redirect".
TEST_F(Fetch, RefusedRequestsAndRedirects) {
  struct Case {
    std::string url;
    HeaderList headers;
    const char* code;
  } cases[] = {
      {"not a url", {}, "request"},
      {"http://example.com/x", {}, "request"},       // plain http leaves nothing but loopback
      {"ftp://127.0.0.1/x", {}, "request"},
      {srv.url("/echo"), {{"Bad Name", "v"}}, "request"},
      {srv.url("/echo"), {{"X-Ok", "line\nbreak"}}, "request"},
      {srv.url("/echo"), {{"X-Ok", "del\x7f"}}, "request"},
      {srv.url("/to-http"), {}, "redirect"},         // never downgraded to plain http
  };
  for (const auto& c : cases) {
    DataRequest r = get(c.url);
    r.headers = c.headers;
    auto res = fetch_bytes_blocking(client, r);
    ASSERT_FALSE(res) << c.url;
    EXPECT_EQ(fetch_error_code(res.error()), c.code) << c.url;
  }
  // A tab inside a header value is accepted, while line feed and DEL are refused.
  DataRequest tab = get(srv.url("/echo"));
  tab.headers = {{"X-One", "a\tb"}};
  EXPECT_TRUE(fetch_bytes_blocking(client, tab));
}

TEST_F(Fetch, ProxyComesFromTheEnvironment) {
  // A proxy address where nobody listens: the request must try it (and fail) instead of going
  // straight to the server.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  // Binding to port 0 lets the kernel pick a free port. The socket is then closed, so nothing
  // listens at the proxy address.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  std::string proxy = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  // Both spellings of no_proxy are saved and unset so that no exclusion in them lets the request
  // skip the proxy. They are set back after the fetch.
  std::string no_proxy = std::getenv("no_proxy") ? std::getenv("no_proxy") : "";
  std::string no_proxy_upper = std::getenv("NO_PROXY") ? std::getenv("NO_PROXY") : "";
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  ::setenv("https_proxy", proxy.c_str(), 1);
  // The environment is restored before any assertion, so a failing ASSERT cannot leave the proxy
  // set for later tests.
  auto r = fetch_bytes_blocking(client, get(srv.url("/echo")));
  ::unsetenv("https_proxy");
  ::setenv("no_proxy", no_proxy.c_str(), 1);
  ::setenv("NO_PROXY", no_proxy_upper.c_str(), 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(fetch_error_code(r.error()), "connect");
  // The client was built in SetUp, before https_proxy was set. Because this direct request now
  // succeeds, the proxy is read from the environment for each request.
  EXPECT_TRUE(fetch_bytes_blocking(client, get(srv.url("/echo"))));
}

TEST_F(Fetch, UntrustedCertificateIsAConnectFailure) {
  // With no ca_file the test certificate fails verification, and that is reported as "connect",
  // not as a separate code.
  HttpClientOptions o;  // no extra authority: the test certificate is not trusted
  auto plain_client = make_http_client(o);
  auto r = fetch_bytes_blocking(plain_client, get(srv.url("/echo")));
  ASSERT_FALSE(r);
  EXPECT_EQ(fetch_error_code(r.error()), "connect");
}

TEST(FetchFailures, NoClientUnreachablePortAndStalledServer) {
  test::TestHttpsServer::bypass_proxy_for_loopback();
  // A null client fails with "client_init" before any connection is tried.
  auto none = fetch_bytes_blocking(nullptr, get("https://127.0.0.1/"));
  ASSERT_FALSE(none);
  EXPECT_EQ(fetch_error_code(none.error()), "client_init");

  // A port nobody listens on.
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  // The socket is closed after the kernel chooses its port, so a connection to that port is
  // refused.
  int free_port = ntohs(a.sin_port);
  ::close(s);
  auto client = make_http_client({});
  auto r = fetch_bytes_blocking(client, get("https://127.0.0.1:" + std::to_string(free_port) + "/"));
  ASSERT_FALSE(r);
  EXPECT_EQ(fetch_error_code(r.error()), "connect");

  // A server that accepts connections (the kernel does, from its backlog) and never answers.
  int l = ::socket(AF_INET, SOCK_STREAM, 0);
  // Reuses a with the port reset to 0 to get a fresh port. len still holds sizeof a from the
  // earlier call.
  a.sin_port = 0;
  ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // No accept() is ever called, so connections wait in the backlog while the TLS handshake gets no
  // reply.
  ASSERT_EQ(::listen(l, 8), 0);
  ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len);
  DataRequest stalled = get("https://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/");
  stalled.timeout = 300ms;
  auto start = std::chrono::steady_clock::now();
  r = fetch_bytes_blocking(client, stalled);
  ASSERT_FALSE(r);
  EXPECT_EQ(fetch_error_code(r.error()), "timeout");
  // The 10 s bound shows that the 300 ms request timeout ends the wait, not some longer limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ::close(l);
}

TEST(FetchFailures, ErrorCodes) {
  EXPECT_EQ(fetch_error_code(FetchError::timeout()), "timeout");
  EXPECT_EQ(fetch_error_code(FetchError::connect()), "connect");
  // other passes its own text through as the code.
  EXPECT_EQ(fetch_error_code(FetchError::other("body")), "body");
}

TEST(FetchLoopback, PlainHttpOnlyForTestsThatAllowedIt) {
  test::TestHttpsServer::bypass_proxy_for_loopback();
  httplib::Server s;
  std::atomic<int> hits{0};
  s.Get("/p", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("plain", "text/plain");
  });
  int port = s.bind_to_any_port("127.0.0.1");
  // The server runs on its own thread, and the loop waits until it is serving before any request
  // is sent.
  std::thread t([&] { s.listen_after_bind(); });
  while (!s.is_running()) std::this_thread::sleep_for(1ms);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/p";

  // A client made as the program makes it, in a process without the tests' permission, refuses
  // the address as it refuses any address that is not https, before a byte is sent.
  FetchResult refused;
  {
    // Removes the permission for plain http only for the lifetime of this scope. build_http_client
    // makes the client the way the program does.
    test::WithoutPlainHttp as_in_the_program;
    refused = fetch_bytes_blocking(build_http_client(), get(url));
  }
  // The same client in a test that took the permission reaches its server.
  auto reached = fetch_bytes_blocking(build_http_client(), get(url));
  // The server is stopped and its thread joined before the assertions, so an early ASSERT return
  // cannot destroy a thread that is still joinable.
  s.stop();
  t.join();
  ASSERT_FALSE(refused);
  EXPECT_EQ(fetch_error_code(refused.error()), "request");
  ASSERT_TRUE(reached) << fetch_error_code(reached.error());
  EXPECT_EQ(reached->body, "plain");
  // A single hit proves that the refused request never reached the server.
  EXPECT_EQ(hits.load(), 1);
}

TEST(FetchLoopback, TheProgramCannotAllowPlainHttp) {
  // The permission's only definition lives in the tests' support code: the program's executable
  // refers to it at most as an empty weak reference and defines nothing that grants it.
  const std::filesystem::path exe = std::filesystem::path(VA_BINARY_DIR) / "velgan-atlas";
  if (!std::filesystem::exists(exe)) GTEST_SKIP() << "the executable is not built";
  // --defined-only lists only the symbols the executable defines. Every way of failing to read
  // them skips the test instead of failing it.
  std::FILE* p = ::popen(("nm --defined-only '" + exe.string() + "' 2>/dev/null").c_str(), "r");
  if (!p) GTEST_SKIP() << "nm is not available";
  std::string symbols;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) symbols.append(buf, n);
  if (::pclose(p) != 0 || symbols.empty()) GTEST_SKIP() << "nm could not read the executable";
  EXPECT_EQ(symbols.find("va_plain_http_loopback_allowed"), std::string::npos);
  EXPECT_EQ(symbols.find("allow_plain_http_to_loopback"), std::string::npos);
  // This check keeps the two absence checks from passing on empty or unrelated output.
  EXPECT_NE(symbols.find("build_http_client"), std::string::npos);  // nm did see the program's code
}

TEST_F(Fetch, AsyncFetchThroughTheFetcher) {
  Runtime rt(1, 2);
  HttpFetcher fetcher(client);
  // block_on drives the async send to completion. The status comes through the same way as in the
  // blocking path.
  auto r = rt.block_on(send_http_request(fetcher, get(srv.url("/missing"))));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  // A default HttpFetcher has no client and fails with "client_init", like the null client in the
  // blocking path.
  HttpFetcher without;
  auto n = rt.block_on(send_http_request(without, get(srv.url("/missing"))));
  ASSERT_FALSE(n);
  EXPECT_EQ(fetch_error_code(n.error()), "client_init");
}

}  // namespace
}  // namespace va
