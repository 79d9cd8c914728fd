/*
 * Obtains, stores, renews and ends the account session. request_token posts to the authentication
 * token endpoint and turns a strictly parsed 200 reply into a Session. store_session and
 * end_session write the refresh token to the credential store or remove it, then update
 * AccountState, both under the asynchronous refresh lock. ensure_access_token returns a
 * still-valid access token or, under that lock, renews it from the held or stored refresh token,
 * signing out locally when the server refuses it. AccountState::mu guards the fields and is held
 * only for short synchronous steps, never across an await.
 */
#include "account/auth.hpp"

#include <algorithm>

#include "account/text.hpp"
#include "lib/log.hpp"
#include "lib/runtime.hpp"
#include "settings/strict_json.hpp"

namespace va::account {

namespace {

// Walks the whole tree and compares every pair of keys in each object; a duplicate at any depth
// rejects the reply, so member() can take the first match without ambiguity.
bool has_repeated_keys(const JsonNode& n) {
  if (n.kind == JsonNode::Kind::Object) {
    for (size_t i = 0; i < n.members.size(); ++i) {
      for (size_t j = i + 1; j < n.members.size(); ++j) {
        if (n.members[i].first == n.members[j].first) return true;
      }
      if (has_repeated_keys(n.members[i].second)) return true;
    }
  } else if (n.kind == JsonNode::Kind::Array) {
    return std::any_of(n.items.begin(), n.items.end(), [](const JsonNode& c) { return has_repeated_keys(c); });
  }
  return false;
}

const JsonNode* member(const JsonNode& obj, std::string_view key) {
  for (const auto& [k, v] : obj.members) {
    if (k == key) return &v;
  }
  return nullptr;
}

// Accepts 1 to max bytes of printable ASCII from 0x21 to 0x7e, so spaces, control bytes and
// non-ASCII bytes are refused.
bool token_bytes_ok(const std::string& t, size_t max) {
  if (t.empty() || t.size() > max) return false;
  return std::all_of(t.begin(), t.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u >= 0x21 && u <= 0x7e;
  });
}

}  // namespace

std::optional<TokenResponse> parse_token_response(std::string_view body) {
  auto parsed = parse_strict_json(body);
  if (!parsed || parsed->kind != JsonNode::Kind::Object || has_repeated_keys(*parsed)) return std::nullopt;
  const JsonNode& doc = *parsed;
  TokenResponse r;
  const JsonNode* access = member(doc, "access_token");
  const JsonNode* refresh = member(doc, "refresh_token");
  if (!access || access->kind != JsonNode::Kind::String) return std::nullopt;
  if (!refresh || refresh->kind != JsonNode::Kind::String) return std::nullopt;
  r.access_token = access->text;
  r.refresh_token = refresh->text;
  // expires_in is optional, but when present it must be an integer; an unsigned value above
  // INT64_MAX is capped, and a float or string fails the whole reply.
  if (const JsonNode* exp = member(doc, "expires_in")) {
    if (exp->kind == JsonNode::Kind::Int) r.expires_in = exp->int_value;
    else if (exp->kind == JsonNode::Kind::Uint)
      r.expires_in = static_cast<int64_t>(std::min<uint64_t>(exp->uint_value, INT64_MAX));
    else return std::nullopt;
  }
  // A null or absent user is accepted, and an object supplies the email and a non-empty id; any
  // other kind fails the reply.
  if (const JsonNode* user = member(doc, "user")) {
    if (user->kind == JsonNode::Kind::Object) {
      const JsonNode* email = member(*user, "email");
      if (email && email->kind == JsonNode::Kind::String) r.email = email->text;
      const JsonNode* id = member(*user, "id");
      if (id && id->kind == JsonNode::Kind::String && !id->text.empty()) r.user_id = id->text;
    } else if (user->kind != JsonNode::Kind::Null) {
      return std::nullopt;
    }
  }
  return r;
}

ApiResult<Session> session_from_token_response(const TokenResponse& reply, int64_t now_s) {
  // These failures report status 200, because the transfer succeeded and only the token content
  // was refused.
  if (!token_bytes_ok(reply.access_token, kMaxAccessTokenBytes)) return api_fail("invalid_response", 200);
  if (!token_bytes_ok(reply.refresh_token, kMaxRefreshTokenBytes)) return api_fail("invalid_response", 200);
  // The lifetime is clamped to between 60 seconds and one day, with 3600 when absent; expires_in
  // 30 at now_s 1000 gives expires_at 1060.
  int64_t lifetime = reply.expires_in ? std::clamp<int64_t>(*reply.expires_in, 60, 86400) : 3600;
  Session s;
  s.access_token = reply.access_token;
  s.refresh_token = reply.refresh_token;
  // An email that fails is_valid_email is dropped rather than treated as an error.
  if (reply.email && is_valid_email(*reply.email)) s.email = reply.email;
  s.user_id = reply.user_id;
  s.expires_at = now_s + lifetime;
  return s;
}

asio::awaitable<ApiResult<Session>> request_token(BackendConfig backend, std::string grant, nlohmann::json body,
                                                  int64_t now_s) {
  DataRequest req = build_api_request(backend, "/auth/v1/token?grant_type=" + grant, std::nullopt, body);
  auto op = send_api_request(std::move(backend), std::move(req));
  ApiResult<DataResponse> sent = co_await std::move(op);
  if (!sent) co_return tl::unexpected(sent.error());
  if (sent->status != 200) co_return tl::unexpected(auth_status_error(sent->status));
  auto reply = parse_token_response(sent->body);
  if (!reply) co_return api_fail("invalid_response", 200);
  co_return session_from_token_response(*reply, now_s);
}

namespace {

// The credential store is reached on the blocking pool: it talks to the desktop over the bus and
// may wait for an unlock prompt.
asio::awaitable<SecretResult<void>> secret_set_async(std::shared_ptr<SecretStore> store, std::string value) {
  auto job = [store, value = std::move(value)]() { return store->secret_set(kRefreshTokenEntry, value); };
  SecretResult<void> r = co_await run_blocking(std::move(job));
  co_return r;
}

asio::awaitable<SecretResult<void>> secret_delete_async(std::shared_ptr<SecretStore> store) {
  auto job = [store]() { return store->secret_delete(kRefreshTokenEntry); };
  SecretResult<void> r = co_await run_blocking(std::move(job));
  co_return r;
}

asio::awaitable<SecretResult<std::optional<std::string>>> secret_get_async(std::shared_ptr<SecretStore> store) {
  auto job = [store]() { return store->secret_get(kRefreshTokenEntry); };
  SecretResult<std::optional<std::string>> r = co_await run_blocking(std::move(job));
  co_return r;
}

// The session writers below run with the refresh lock held, so a refresh in flight and a
// sign-out or re-authentication never interleave: whichever comes second sees the first's result.
asio::awaitable<void> store_session_locked(std::shared_ptr<AccountState> state, Session session) {
  // A failed credential write is only logged; the session is still set in memory below.
  auto op = secret_set_async(state->credentials, session.refresh_token);
  SecretResult<void> stored = co_await std::move(op);
  if (!stored) {
    log_warn("hesap: yenileme token'ı saklanamadı (" + stored.error() + "); oturum yalnız bu açılışta sürer");
  }
  std::lock_guard lk(state->mu);
  state->signed_in = true;
  state->session = std::move(session);
}

asio::awaitable<void> end_session_locked(std::shared_ptr<AccountState> state) {
  auto op = secret_delete_async(state->credentials);
  SecretResult<void> deleted = co_await std::move(op);
  // Local state is cleared even when the delete fails.
  if (!deleted) log_warn("hesap: anahtar deposundan silinemedi (" + deleted.error() + ")");
  std::lock_guard lk(state->mu);
  state->session.reset();
  state->pending_login.reset();
  state->login_error.reset();
  state->signed_in = false;
}

}  // namespace

asio::awaitable<void> store_session(std::shared_ptr<AccountState> state, Session session) {
  AsyncMutex::Guard refresh = co_await state->refresh_lock.lock();
  auto op = store_session_locked(state, std::move(session));
  co_await std::move(op);
}

asio::awaitable<void> begin_session(std::shared_ptr<AccountState> state, Session session) {
  auto op = store_session(state, std::move(session));
  co_await std::move(op);
  // Unlike store_session, beginning a session also clears the pending login and its error.
  std::lock_guard lk(state->mu);
  state->pending_login.reset();
  state->login_error.reset();
}

asio::awaitable<void> end_session(std::shared_ptr<AccountState> state) {
  AsyncMutex::Guard refresh = co_await state->refresh_lock.lock();
  auto op = end_session_locked(state);
  co_await std::move(op);
}

namespace {

// What the held session offers: a usable token, a refresh token to renew it with, or nothing.
struct SessionLook {
  bool signed_out = false;
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
};

SessionLook look_at_session(AccountState& state, int64_t now_s) {
  SessionLook look;
  std::lock_guard lk(state.mu);
  if (!state.signed_in) {
    look.signed_out = true;
  } else if (state.session) {
    // An access token counts as expired 60 seconds early, so with expires_at 1060, now_s 1000
    // already leads to a refresh. Being signed in with no session in memory leaves both tokens
    // empty, which sends the caller to the credential store.
    if (now_s < state.session->expires_at - 60) look.access_token = state.session->access_token;
    else look.refresh_token = state.session->refresh_token;
  }
  return look;
}

}  // namespace

asio::awaitable<tl::expected<std::string, std::string>> ensure_access_token(std::shared_ptr<AccountState> state) {
  using Out = tl::expected<std::string, std::string>;
  if (!state->backend) co_return Out(tl::unexpect, "backend_unconfigured");
  SessionLook look = look_at_session(*state, state->now_ms() / 1000);
  if (look.signed_out) co_return Out(tl::unexpect, "signed_out");
  if (look.access_token) co_return Out(std::move(*look.access_token));

  // One refresh at a time: refresh tokens rotate, so a second refresh with the token the first
  // one spent would be refused and sign the user out. After the wait the session is looked at
  // again; a refresh that finished meanwhile is simply used.
  AsyncMutex::Guard refresh = co_await state->refresh_lock.lock();
  // now_s is taken after the wait, so the new expiry counts from the refresh itself.
  int64_t now_s = state->now_ms() / 1000;
  look = look_at_session(*state, now_s);
  if (look.signed_out) co_return Out(tl::unexpect, "signed_out");
  if (look.access_token) co_return Out(std::move(*look.access_token));

  std::string refresh_token;
  if (look.refresh_token) {
    refresh_token = std::move(*look.refresh_token);
  } else {
    auto get = secret_get_async(state->credentials);
    SecretResult<std::optional<std::string>> stored = co_await std::move(get);
    if (!stored) {
      log_warn("hesap: anahtar deposu okunamadı (" + stored.error() + ")");
      co_return Out(tl::unexpect, "secret_store");
    }
    // Nothing is stored, so the sign-in has no refresh token anywhere and is ended rather than
    // left unusable.
    if (!*stored) {
      log_warn("hesap: yenileme token'ı depoda yok; yerelde çıkış yapıldı");
      auto end = end_session_locked(state);
      co_await std::move(end);
      co_return Out(tl::unexpect, "signed_out");
    }
    refresh_token = std::move(**stored);
  }

  nlohmann::json body = {{"refresh_token", refresh_token}};
  auto call = request_token(*state->backend, "refresh_token", std::move(body), now_s);
  ApiResult<Session> renewed = co_await std::move(call);
  if (renewed) {
    std::string access = renewed->access_token;
    // The _locked writer is used because this coroutine already holds the refresh lock.
    auto store = store_session_locked(state, std::move(*renewed));
    co_await std::move(store);
    co_return Out(std::move(access));
  }
  const ApiError& e = renewed.error();
  // A 400 from the token endpoint is treated as a refused refresh token and ends the session
  // locally; other 4xx replies become unauthorized, and anything else, such as network or
  // rate_limited, passes its code through.
  if (e.code == "rejected" && e.status == 400) {
    log_warn("hesap: oturum sunucuda geçersiz; yerelde çıkış yapıldı");
    auto end = end_session_locked(state);
    co_await std::move(end);
    co_return Out(tl::unexpect, "signed_out");
  }
  if (e.code == "rejected") co_return Out(tl::unexpect, "unauthorized");
  co_return Out(tl::unexpect, e.code);
}

tl::expected<void, std::string> require_signed_in(AccountState& state) {
  std::lock_guard lk(state.mu);
  if (!state.signed_in) return tl::unexpected(std::string("signed_out"));
  return {};
}

void expire_access_token(AccountState& state) {
  std::lock_guard lk(state.mu);
  // Setting the expiry to 0 makes the next ensure_access_token refresh, since any non-negative
  // now_s fails the 60-second margin check.
  if (state.session) state.session->expires_at = 0;
}

void log_second_unauthorized() { log_warn("hesap: yeni erişim token'ı da reddedildi (unauthorized)"); }

bool is_valid_email(std::string_view text) {
  // Text that is not valid UTF-8, or that holds white space, C0 controls, DEL or C1 controls,
  // fails first.
  auto cps = decode_utf8(text);
  if (!cps) return false;
  for (char32_t cp : *cps) {
    if (is_unicode_white_space(cp) || cp <= 0x1f || (cp >= 0x7f && cp <= 0x9f)) return false;
  }
  // The length limits count bytes, not code points.
  if (text.size() < 3 || text.size() > 254) return false;
  size_t at = text.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view domain = text.substr(at + 1);
  if (domain.empty() || domain.find('@') != std::string_view::npos) return false;
  if (domain.find('.') == std::string_view::npos || domain.front() == '.') return false;
  return text.back() != '.';
}

}  // namespace va::account
