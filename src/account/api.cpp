/*
 * Builds and sends the POST requests to the hosted backend and turns replies into JSON values or
 * ApiError codes. build_api_request assembles the headers and body, and send_api_request performs
 * the transfer. send_backend_request adds status mapping through parse_api_error, a nesting-depth
 * check and parsing. call_backend_function chains these for server functions, while
 * auth_status_error and json_nesting_too_deep also serve the authentication calls.
 */
#include "account/api.hpp"

#include <algorithm>

#include "settings/strict_json.hpp"

namespace va::account {

std::string ApiError::log_form() const {
  if (code == "network") return "network/" + detail;
  return code;
}

DataRequest build_api_request(const BackendConfig& backend, std::string_view path,
                              const std::optional<std::string>& access_token,
                              const std::optional<nlohmann::json>& body) {
  DataRequest r;
  r.post = true;
  r.url = backend.base_url + std::string(path);
  r.headers.emplace_back("User-Agent", backend.user_agent);
  r.headers.emplace_back("Accept", "application/json");
  r.headers.emplace_back("apikey", backend.publishable_key);
  if (access_token) r.headers.emplace_back("Authorization", "Bearer " + *access_token);
  if (body) {
    r.headers.emplace_back("Content-Type", "application/json");
    // dump(-1) writes compact text, and the replace handler substitutes invalid UTF-8 inside
    // strings instead of throwing.
    r.body = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return r;
}

asio::awaitable<ApiResult<DataResponse>> send_api_request(BackendConfig backend, DataRequest request) {
  // Without an HTTP client the result stays a client_init fetch error, which is reported as
  // network/client_init.
  FetchResult fetched = tl::unexpected(FetchError::other("client_init"));
  if (backend.http) {
    auto op = backend.http->send(std::move(request));
    fetched = co_await std::move(op);
  }
  if (!fetched) co_return tl::unexpected(ApiError{"network", 0, fetch_error_code(fetched.error())});
  co_return std::move(*fetched);
}

namespace {

bool valid_backend_code(const std::string& c) {
  if (c.size() < 2 || c.size() > 40) return false;
  return std::all_of(c.begin(), c.end(), [](char ch) { return (ch >= 'a' && ch <= 'z') || ch == '_'; });
}

}  // namespace

ApiError parse_api_error(const DataResponse& response) {
  ApiError e;
  e.status = response.status;
  // The depth is checked before parsing; a body that is too deep, unreadable or has no acceptable
  // code falls through to the status-based code.
  if (!json_nesting_too_deep(response.body)) {
    auto doc = nlohmann::json::parse(response.body, nullptr, false);
    if (doc.is_object()) {
      auto err = doc.find("error");
      if (err != doc.end() && err->is_object()) {
        auto code = err->find("code");
        if (code != err->end() && code->is_string() && valid_backend_code(code->get<std::string>())) {
          e.code = code->get<std::string>();
          return e;
        }
      }
    }
  }
  if (response.status == 401) e.code = "unauthorized";
  else if (response.status == 429) e.code = "rate_limited";
  else e.code = "server_error";
  return e;
}

ApiError auth_status_error(uint16_t status) {
  // 429 is tested before the 4xx range so it is not reported as rejected; a non-200 success such
  // as 204 ends up as invalid_response.
  if (status == 429) return {"rate_limited", status, {}};
  if (status >= 400 && status <= 499) return {"rejected", status, {}};
  if (status >= 500 && status <= 599) return {"server_error", status, {}};
  return {"invalid_response", status, {}};
}

bool json_nesting_too_deep(std::string_view text) {
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      // Skips the escaped character, so an escaped quote does not end the string.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    // Brackets inside strings are not counted, and a closer at depth zero is ignored, so a stray
    // leading ] cannot lower the count.
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

asio::awaitable<ApiResult<nlohmann::json>> send_backend_request(BackendConfig backend, DataRequest request) {
  auto op = send_api_request(std::move(backend), std::move(request));
  ApiResult<DataResponse> sent = co_await std::move(op);
  if (!sent) co_return tl::unexpected(sent.error());
  const DataResponse& r = *sent;
  if (r.status < 200 || r.status > 299) co_return tl::unexpected(parse_api_error(r));
  if (json_nesting_too_deep(r.body)) co_return api_fail("invalid_response", r.status);
  auto doc = nlohmann::json::parse(r.body, nullptr, false);
  // Parsing with exceptions off marks an empty or malformed body as discarded instead of throwing.
  if (doc.is_discarded()) co_return api_fail("invalid_response", r.status);
  co_return doc;
}

asio::awaitable<ApiResult<nlohmann::json>> call_backend_function(BackendConfig backend, std::string name,
                                                                 std::string access_token, nlohmann::json body) {
  // The token converts to an always-present optional and the body is always given, so
  // Authorization and Content-Type are always set.
  DataRequest req = build_api_request(backend, "/functions/v1/" + name, access_token, body);
  auto op = send_backend_request(std::move(backend), std::move(req));
  ApiResult<nlohmann::json> result = co_await std::move(op);
  co_return result;
}

}  // namespace va::account
