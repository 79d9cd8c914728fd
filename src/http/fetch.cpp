#include "http/fetch.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

#include "build_settings.hpp"
#include "lib/log.hpp"
#include "lib/runtime.hpp"

namespace va {

namespace {

bool curl_ready() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlSlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct CurlStringDeleter {
  void operator()(char* s) const { curl_free(s); }
};

// RFC 9110 token characters.
bool valid_header_name(const std::string& n) {
  if (n.empty()) return false;
  static const std::string extra = "!#$%&'*+-.^_`|~";
  return std::all_of(n.begin(), n.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || extra.find(c) != std::string::npos;
  });
}

bool valid_header_value(const std::string& v) {
  return std::all_of(v.begin(), v.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return !(u < 32 && u != '\t') && u != 127;
  });
}

bool visible_ascii(const std::string& v) {
  return std::all_of(v.begin(), v.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u >= 32 && u <= 126) || u == '\t';
  });
}

std::string to_lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim_ows(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool loopback_host(const std::string& host) {
  return host == "127.0.0.1" || host == "[::1]" || host == "::1" || host == "localhost";
}

}  // namespace
}  // namespace va

// Plain http to loopback servers exists for the tests' own local servers only. The permission is
// asked of a function that only the test and benchmark programs define
// (tests/support/plain_http_loopback.cpp); the program's executable is never linked with it, so
// there this weak reference stays empty and plain http is refused like any other address that is
// not https.
extern "C" bool va_plain_http_loopback_allowed() __attribute__((weak));

namespace va {
namespace {

bool plain_http_loopback_allowed() { return va_plain_http_loopback_allowed && va_plain_http_loopback_allowed(); }

// Decides whether a request address may be used: https always, plain http only to loopback and
// only where the running program is a test that allowed it. Anything else is refused before a
// byte is sent.
bool address_allowed(const std::string& url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* raw = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK) return false;
  std::unique_ptr<char, CurlStringDeleter> scheme(raw);
  std::string s = to_lower(scheme.get());
  if (s == "https") return true;
  if (s == "http" && plain_http_loopback_allowed()) {
    raw = nullptr;
    if (curl_url_get(u.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK) return false;
    std::unique_ptr<char, CurlStringDeleter> host(raw);
    return loopback_host(to_lower(host.get()));
  }
  return false;
}

struct Transfer {
  std::string body;
  bool too_large = false;
  bool head_done = false;  // the final response head has arrived
  // Header lines of the response being read; a new status line (a redirect or an interim
  // response) starts the list over, so only the final response's headers remain.
  std::vector<std::pair<std::string, std::string>> raw_headers;
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  std::string line(data, len);
  if (line.rfind("HTTP/", 0) == 0) {
    t->raw_headers.clear();
    t->head_done = false;
    return len;
  }
  std::string trimmed = trim_ows(line);
  if (trimmed.empty()) {
    t->head_done = true;
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string::npos) return len;
  // The value keeps its inner bytes; only the optional white space around it goes.
  t->raw_headers.emplace_back(line.substr(0, colon), trim_ows(line.substr(colon + 1)));
  return len;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t len = size * n;
  if (len == 0) return 0;
  if (t->body.size() + len > kFetchBodyLimit) {
    t->too_large = true;
    t->body.clear();
    t->body.shrink_to_fit();
    return CURL_WRITEFUNC_ERROR;
  }
  t->body.append(data, len);
  return len;
}

}  // namespace

HeaderList detail::collect_response_headers(const HeaderList& raw) {
  HeaderList out;
  for (const auto& [name, value] : raw) {
    if (!visible_ascii(value)) continue;
    std::string lower = to_lower(name);
    // Values of a repeated name follow one another at the place of its first occurrence.
    auto last_same = std::find_if(out.rbegin(), out.rend(), [&](const auto& h) { return h.first == lower; });
    if (last_same == out.rend()) {
      out.emplace_back(lower, value);
    } else {
      out.insert(last_same.base(), {lower, value});
    }
  }
  return out;
}

namespace {

FetchError classify(CURLcode rc, const Transfer& t, bool redirected) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT:
      return FetchError::timeout();
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
      return FetchError::connect();
    case CURLE_TOO_MANY_REDIRECTS:
      return FetchError::other("redirect");
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      // The first address was checked before sending, so a refused scheme now comes from a
      // redirect's target.
      return FetchError::other(redirected ? "redirect" : "request");
    case CURLE_WRITE_ERROR:
      if (t.too_large) return FetchError::other("too_large");
      return FetchError::other("body");
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_PARTIAL_FILE:
      return FetchError::other("body");
    default:
      if (t.head_done) return FetchError::other("body");
      return FetchError::other("network");
  }
}

}  // namespace

std::string fetch_error_code(const FetchError& e) {
  switch (e.kind) {
    case FetchError::Kind::Timeout:
      return "timeout";
    case FetchError::Kind::Connect:
      return "connect";
    case FetchError::Kind::Other:
      break;
  }
  return e.code;
}

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {}

HttpClient::~HttpClient() {
  for (void* h : idle_) curl_easy_cleanup(static_cast<CURL*>(h));
}

void* HttpClient::acquire_handle() {
  {
    std::lock_guard lk(mu_);
    if (!idle_.empty()) {
      void* h = idle_.back();
      idle_.pop_back();
      return h;
    }
  }
  return curl_easy_init();
}

void HttpClient::release_handle(void* handle) {
  // Reset keeps the handle's open connections and caches but forgets this request's options.
  curl_easy_reset(static_cast<CURL*>(handle));
  std::lock_guard lk(mu_);
  if (idle_.size() < 8) {
    idle_.push_back(handle);
    return;
  }
  curl_easy_cleanup(static_cast<CURL*>(handle));
}

std::string program_user_agent() {
  return std::string("ZeduziRavar/") + build::version + " (+" + build::site_url + ")";
}

std::shared_ptr<HttpClient> make_http_client(HttpClientOptions options) {
  if (!curl_ready()) return nullptr;
  auto client = std::make_shared<HttpClient>(std::move(options));
  // Build one transfer handle now so a library that cannot start is found here, not later.
  void* probe = client->acquire_handle();
  if (!probe) return nullptr;
  client->release_handle(probe);
  return client;
}

std::shared_ptr<HttpClient> build_http_client() {
  HttpClientOptions o;
  o.user_agent = program_user_agent();
  auto client = make_http_client(std::move(o));
  if (!client) log_error("HTTP istemcisi kurulamadı; ağdan veri alınamayacak");
  return client;
}

FetchResult fetch_bytes_blocking(const std::shared_ptr<HttpClient>& client, const DataRequest& req) {
  if (!client) return tl::unexpected(FetchError::other("client_init"));
  if (!address_allowed(req.url)) return tl::unexpected(FetchError::other("request"));

  std::unique_ptr<curl_slist, CurlSlistDeleter> headers;
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return false;
    (void)headers.release();
    headers.reset(next);
    return true;
  };
  for (const auto& [name, value] : req.headers) {
    if (!valid_header_name(name) || !valid_header_value(value))
      return tl::unexpected(FetchError::other("request"));
    // An empty value is written "Name;" so the transfer library sends the header instead of
    // removing it.
    if (!append(value.empty() ? name + ";" : name + ": " + value))
      return tl::unexpected(FetchError::other("request"));
  }
  // Large bodies are sent at once, without waiting for an interim "100 Continue".
  if (req.body && !append("Expect:")) return tl::unexpected(FetchError::other("request"));

  const HttpClientOptions& opt = client->options();
  CURL* h = static_cast<CURL*>(client->acquire_handle());
  if (!h) return tl::unexpected(FetchError::other("client_init"));
  struct Lend {
    HttpClient* c;
    CURL* h;
    ~Lend() { c->release_handle(h); }
  } lend{client.get(), h};

  Transfer t;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, plain_http_loopback_allowed() ? "https,http" : "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!opt.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, opt.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opt.connect_timeout.count()));
  auto overall = req.timeout ? *req.timeout : opt.overall_timeout;
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(overall.count()));
  if (!opt.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, opt.user_agent.c_str());
  if (headers) curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  if (req.post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // The transfer reads the body from the request itself, which outlives it.
    static const char kEmpty[] = "";
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body ? req.body->size() : 0));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body ? req.body->data() : kEmpty);
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    if (req.body) {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body->data());
    }
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    long redirects = 0;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects);
    char* redirect_url = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &redirect_url);
    return tl::unexpected(classify(rc, t, redirects > 0 || redirect_url != nullptr));
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  DataResponse resp;
  resp.status = static_cast<uint16_t>(status);
  resp.headers = detail::collect_response_headers(t.raw_headers);
  resp.body = std::move(t.body);
  return resp;
}

asio::awaitable<FetchResult> fetch_bytes(std::shared_ptr<HttpClient> client, DataRequest request) {
  if (!client) co_return tl::unexpected(FetchError::other("client_init"));
  // The job is built as a named value first: g++ 12 destroys temporaries inside a co_await
  // expression twice when they capture the coroutine's moved parameters.
  auto job = [client, request]() { return fetch_bytes_blocking(client, request); };
  FetchResult result = co_await run_blocking(std::move(job));
  co_return result;
}

asio::awaitable<FetchResult> HttpFetcher::send(DataRequest request) const {
  auto op = fetch_bytes(client_, std::move(request));
  FetchResult result = co_await std::move(op);
  co_return result;
}

}  // namespace va
