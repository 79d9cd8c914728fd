#pragma once
// The one request frame of every call to the hosted backend: its authentication service under
// "/auth/v1/" and its server functions under "/functions/v1/". Every request is a POST with the
// program's user agent, "Accept: application/json" and the publishable key; a bearer token and a
// JSON body only when given. Failures become short codes the commands hand to the pages.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "account/state.hpp"
#include "http/fetch.hpp"
#include "lib/result.hpp"

namespace va::account {

struct ApiError {
  std::string code;     // "network", "rejected", "rate_limited", "unauthorized", "server_error",
                        // "invalid_response", or a code the backend sent
  uint16_t status = 0;  // 0 when no reply was received
  std::string detail;   // for "network": the fetch error's own code

  // "network/<detail>" for a transfer failure, otherwise the code.
  std::string log_form() const;
  bool operator==(const ApiError&) const = default;
};

template <class T>
using ApiResult = tl::expected<T, ApiError>;

inline tl::unexpected<ApiError> api_fail(std::string code, uint16_t status = 0) {
  return tl::unexpected(ApiError{std::move(code), status, {}});
}

// A POST to base_url + path. The body is the compact JSON text of `body` (objects of nlohmann::json
// list their keys in ascending byte order).
DataRequest build_api_request(const BackendConfig& backend, std::string_view path,
                              const std::optional<std::string>& access_token,
                              const std::optional<nlohmann::json>& body);

// The reply with any status, or "network" with the fetch error's code as detail.
asio::awaitable<ApiResult<DataResponse>> send_api_request(BackendConfig backend, DataRequest request);

// The error of a non-2xx reply of a server function: the body's {"error": {"code": ...}} when that
// code is 2 to 40 bytes of "a" to "z" and "_"; otherwise by status (401 "unauthorized", 429
// "rate_limited", else "server_error"). The status is kept.
ApiError parse_api_error(const DataResponse& response);

// The error of an authentication reply that is not the call's success: 429 "rate_limited",
// 400-499 "rejected", 500-599 "server_error", anything else "invalid_response"; status kept.
ApiError auth_status_error(uint16_t status);

// Replies nested deeper than this are refused before they are read: the JSON value would be
// walked recursively when it is written again.
bool json_nesting_too_deep(std::string_view text);

// 2xx: the body as one JSON value (an empty or unreadable body is "invalid_response"); other
// statuses through parse_api_error.
asio::awaitable<ApiResult<nlohmann::json>> send_backend_request(BackendConfig backend, DataRequest request);

// A POST to "/functions/v1/<name>" with the bearer token and the body.
asio::awaitable<ApiResult<nlohmann::json>> call_backend_function(BackendConfig backend, std::string name,
                                                                 std::string access_token, nlohmann::json body);

}  // namespace va::account
