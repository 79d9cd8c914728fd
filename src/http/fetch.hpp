#pragma once
// The shared HTTP fetch: one request with the caller's client, the whole body held in memory (at
// most 64 MiB), every status code a response. Failures are short codes: "timeout", "connect",
// "client_init", "request", "redirect", "body", "network", "too_large".
//
// Clients speak HTTPS only with certificate checks on; redirects are followed only to https; a
// proxy comes from the usual environment variables. Only test programs, which allow it themselves
// at start (tests/support/plain_http_loopback.hpp), may also reach plain http servers on the
// loopback interface; the program cannot.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "lib/result.hpp"

namespace va {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct DataRequest {
  std::string url;
  HeaderList headers;                                // sent in this order; a name may repeat
  std::optional<std::string> body;                   // bytes
  std::optional<std::chrono::milliseconds> timeout;  // replaces the client's overall time-out
  bool post = false;                                 // POST when set, otherwise GET
};

struct DataResponse {
  uint16_t status = 0;
  HeaderList headers;  // lower-case names; repeated names grouped at their first place
  std::string body;    // after content decoding
};

struct FetchError {
  enum class Kind { Timeout, Connect, Other };
  Kind kind = Kind::Other;
  std::string code;  // for Other

  static FetchError timeout() { return {Kind::Timeout, {}}; }
  static FetchError connect() { return {Kind::Connect, {}}; }
  static FetchError other(std::string c) { return {Kind::Other, std::move(c)}; }
  bool operator==(const FetchError& o) const { return kind == o.kind && code == o.code; }
};

using FetchResult = tl::expected<DataResponse, FetchError>;

inline constexpr size_t kFetchBodyLimit = 67108864;

// "timeout", "connect", or the failure's own code.
std::string fetch_error_code(const FetchError& e);

struct HttpClientOptions {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{10000};
  std::chrono::milliseconds overall_timeout{30000};
  // Extra certificate authority file trusted besides the system's (tests use a certificate made
  // at run time); verification itself always stays on.
  std::string ca_file;
};

// One HTTP client: its options and a pool of idle transfer handles, which keep their connections
// open between requests. Safe to share between threads.
class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  const HttpClientOptions& options() const { return options_; }

  // Internal: lends a transfer handle and takes it back.
  void* acquire_handle();
  void release_handle(void* handle);

 private:
  HttpClientOptions options_;
  std::mutex mu_;
  std::vector<void*> idle_;
};

// "ZeduziRavar/<version> (+<site address>)".
std::string program_user_agent();

// A client with the program's user agent and the standard time limits; none (with the ERROR line
// "HTTP istemcisi kurulamadı; ağdan veri alınamayacak") when it cannot be built.
std::shared_ptr<HttpClient> build_http_client();
// The same with the caller's options; none when the transfer library cannot start.
std::shared_ptr<HttpClient> make_http_client(HttpClientOptions options);

// Performs the request on the calling thread.
FetchResult fetch_bytes_blocking(const std::shared_ptr<HttpClient>& client, const DataRequest& request);

// Performs the request on the blocking pool of the shared runtime and completes on the task's
// own executor.
asio::awaitable<FetchResult> fetch_bytes(std::shared_ptr<HttpClient> client, DataRequest request);

// The abstract fetcher that components hold: their optional client.
class HttpFetcher {
 public:
  HttpFetcher() = default;
  explicit HttpFetcher(std::shared_ptr<HttpClient> client) : client_(std::move(client)) {}
  const std::shared_ptr<HttpClient>& client() const { return client_; }
  virtual ~HttpFetcher() = default;
  // Packages the request for fetch_bytes; tests may replace it.
  virtual asio::awaitable<FetchResult> send(DataRequest request) const;

 private:
  std::shared_ptr<HttpClient> client_;
};

namespace detail {
// Lower-cases names, drops values that are not visible ASCII and groups repeated names at the
// place of their first occurrence.
HeaderList collect_response_headers(const HeaderList& raw);
}  // namespace detail

inline asio::awaitable<FetchResult> send_http_request(const HttpFetcher& fetcher, DataRequest request) {
  return fetcher.send(std::move(request));
}

}  // namespace va
