#pragma once
// Sessions: the token call of the authentication service, the checks that turn its reply into a
// Session, beginning, storing and ending a session, and the one way every caller gets a usable
// access token. Only the refresh token outlives a run, in the credential store.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "account/api.hpp"
#include "account/state.hpp"

namespace va::account {

inline constexpr size_t kMaxAccessTokenBytes = 16384;
inline constexpr size_t kMaxRefreshTokenBytes = 1024;

// The reply of a successful token call (and of the e-mail code check).
struct TokenResponse {
  std::string access_token;
  std::string refresh_token;
  std::optional<int64_t> expires_in;
  // The user's e-mail and identifier as sent; the e-mail is checked when the session is made.
  std::optional<std::string> email;
  std::optional<std::string> user_id;
};

// Reads a token reply: unknown keys are ignored; a required key missing, a key of the wrong JSON
// type, or a key given twice makes the reply unreadable.
std::optional<TokenResponse> parse_token_response(std::string_view body);

// The checks of a token reply: token lengths and bytes, the lifetime clamped to 60..86,400 s
// (3,600 when absent), the e-mail only when valid. "invalid_response" when a check fails.
ApiResult<Session> session_from_token_response(const TokenResponse& reply, int64_t now_s);

// POST "/auth/v1/token?grant_type=<grant>" with the body; 200 gives the checked Session.
asio::awaitable<ApiResult<Session>> request_token(BackendConfig backend, std::string grant, nlohmann::json body,
                                                  int64_t now_s);

// Keeps the refresh token in the credential store (a failure is logged; the session then lasts
// for this run) and holds the session as the signed-in user's.
asio::awaitable<void> store_session(std::shared_ptr<AccountState> state, Session session);
// store_session, then no pending login and no login error.
asio::awaitable<void> begin_session(std::shared_ptr<AccountState> state, Session session);
// Deletes the stored refresh token (a failure is logged) and signs out in memory.
asio::awaitable<void> end_session(std::shared_ptr<AccountState> state);

// A usable access token, refreshing the session when it expires within 60 s; or one of the codes
// "backend_unconfigured", "signed_out", "secret_store", "unauthorized", "network",
// "rate_limited", "server_error", "invalid_response". Refreshes are single-flight: a caller that
// waited for another's refresh uses its result.
asio::awaitable<tl::expected<std::string, std::string>> ensure_access_token(std::shared_ptr<AccountState> state);

// "signed_out" unless the signed-in flag is set (a user signed in by a stored refresh token
// passes).
tl::expected<void, std::string> require_signed_in(AccountState& state);

bool is_valid_email(std::string_view text);

// Marks the held session's access token expired, so the next ensure_access_token refreshes it.
void expire_access_token(AccountState& state);

// A backend call made with an access token, after the rule every server-function caller follows:
// get a token, call; on a 401 answer mark the token expired, get a token again and call once
// more. A second 401 is logged WARN. A failure to get a token is its code with status 0.
template <class T>
using TokenCall = std::function<asio::awaitable<ApiResult<T>>(std::string access_token)>;

template <class T>
asio::awaitable<ApiResult<T>> call_with_fresh_token(std::shared_ptr<AccountState> state, TokenCall<T> call);

void log_second_unauthorized();

}  // namespace va::account

#include "account/auth_retry.inl"
