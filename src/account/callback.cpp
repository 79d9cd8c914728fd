/*
 * Parses and completes the return of the browser sign-in. on_deep_link_event checks the whole list
 * of URLs before spawning one handle_deep_link task per address. Each task parses its address with
 * the curl URL parser into CallbackParams. Under operation_lock and mu it then matches the state
 * with the pending login and consumes that login, so one pending login completes at most one
 * callback. A code is exchanged through request_token for a session that begin_session starts; a
 * provider error or a failed exchange is stored in login_error, and the account state is then
 * published.
 */
#include "account/callback.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include "account/auth.hpp"
#include "account/encoding.hpp"
#include "lib/app.hpp"
#include "lib/log.hpp"
#include "lib/runtime.hpp"

namespace va::account {

namespace {

// This deleter hands a CURLU handle to curl_url_cleanup on every return path of its owner.
struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlFree>;

// An absolute URL of any scheme, as the URL parser reads it; none when it does not parse.
UrlPtr parse_url(const std::string& text) {
  UrlPtr u(curl_url());
  if (!u) return nullptr;
  // CURLU_NON_SUPPORT_SCHEME makes curl accept a scheme it has no protocol for, which the
  // callback's custom scheme needs.
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) return nullptr;
  return u;
}

// One part of a parsed URL, exactly as written (no decoding); none when the part is absent.
std::optional<std::string> url_part(CURLU* u, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(u, part, &raw, 0) != CURLUE_OK || !raw) return std::nullopt;
  std::string s(raw);
  // curl allocates the returned text, so it is copied into a std::string and released with
  // curl_free.
  curl_free(raw);
  return s;
}

std::string ascii_lower(std::string s) {
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string trim_ascii(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\n\v\f\r");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\n\v\f\r");
  return std::string(s.substr(b, e - b + 1));
}

// Lengths are compared first. sodium_memcmp then compares equal-length contents in time that does
// not depend on where they differ. Two empty strings count as equal.
bool same_secret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::optional<std::string> find_query_param(std::string_view query, std::string_view key) {
  size_t pos = 0;
  // The query is split on '&'. Empty pieces, as in "a=1&&b=2", are skipped, and a piece without
  // '=' is a name with an empty value, so "state" alone yields "".
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    std::string_view piece = query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
    if (!piece.empty()) {
      size_t eq = piece.find('=');
      std::string name = form_decode(piece.substr(0, eq));
      // The first pair with a matching name wins, so "state=a&state=b" yields "a".
      if (name == key) return form_decode(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    pos = amp + 1;
  }
  return std::nullopt;
}

std::optional<std::string> is_oauth_param(const std::optional<std::string>& text) {
  if (!text || text->empty() || text->size() > 512) return std::nullopt;
  for (unsigned char c : *text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_' || c == '~';
    if (!ok) return std::nullopt;
  }
  return text;
}

std::string sanitize_callback_error(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) continue;
    out.push_back(static_cast<char>(c));
    // Only the bytes that are kept count toward the limit of 64, so "access-denied" becomes
    // "accessdenied".
    if (out.size() == 64) break;
  }
  return out;
}

std::optional<CallbackParams> parse_callback_address(std::string_view url) {
  // The size limit applies to the untrimmed text, before any parsing.
  if (url.size() > kMaxCallbackBytes) return std::nullopt;
  UrlPtr u = parse_url(trim_ascii(url));
  if (!u) return std::nullopt;
  auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  auto host = url_part(u.get(), CURLUPART_HOST);
  auto path = url_part(u.get(), CURLUPART_PATH);
  // Only the scheme is compared without case. The host must be exactly "auth", and the path is
  // checked after trailing slashes are removed, so "/callback/" also matches.
  if (!scheme || ascii_lower(*scheme) != kCallbackScheme || !host || *host != "auth" || !path) return std::nullopt;
  std::string p = *path;
  while (!p.empty() && p.back() == '/') p.pop_back();
  if (p != "/callback") return std::nullopt;
  std::string query = url_part(u.get(), CURLUPART_QUERY).value_or("");
  auto state = find_query_param(query, "state");
  // A missing state rejects the address, but an empty state value is kept and handed on.
  if (!state) return std::nullopt;
  CallbackParams params;
  params.state = std::move(*state);
  // A code with characters or a length outside the allowed set becomes none instead of rejecting
  // the address.
  params.code = is_oauth_param(find_query_param(query, "code"));
  auto error = find_query_param(query, "error");
  // The error is looked for in the query first and only then in the fragment.
  if (!error) error = find_query_param(url_part(u.get(), CURLUPART_FRAGMENT).value_or(""), "error");
  if (error) params.error = sanitize_callback_error(*error);
  return params;
}

void on_deep_link_event(AppHandle& app, std::shared_ptr<AccountState> state, const nlohmann::json& urls) {
  if (!urls.is_array()) return;
  std::vector<std::string> addresses;
  for (const auto& u : urls) {
    // A single element that is not a string, or does not parse, drops the whole event before any
    // task is started.
    if (!u.is_string() || !parse_url(u.get<std::string>())) return;
    addresses.push_back(u.get<std::string>());
  }
  for (auto& address : addresses) {
    Runtime::shared().spawn("hesap derin bağlantı", handle_deep_link(app, state, std::move(address)));
  }
}

asio::awaitable<void> handle_deep_link(AppHandle& app, std::shared_ptr<AccountState> state, std::string url) {
  if (!state->backend) co_return;
  auto params = parse_callback_address(url);
  if (!params) {
    log_info("hesap: tanınmayan derin bağlantı yok sayıldı");
    co_return;
  }

  // Holding operation_lock keeps this callback from overlapping the other account operations that
  // take it, such as e-mail sign-in, sign-out and deletion.
  AsyncMutex::Guard op = co_await state->operation_lock.lock();
  int64_t now = state->now_ms();
  std::optional<std::string> verifier;
  {
    std::lock_guard lk(state->mu);
    auto& pending = state->pending_login;
    if (pending) {
      // An expired pending login is discarded even when its state matches.
      if (!pending_login_running(*pending, now)) {
        pending.reset();
      } else if (same_secret(pending->state, params->state) && (params->code || params->error)) {
        verifier = std::move(pending->verifier);
        pending.reset();
      }
    }
  }
  if (!verifier) {
    log_info("hesap: giriş dönüşü bekleyen girişle eşleşmedi; yok sayıldı");
    co_return;
  }

  if (params->code) {
    nlohmann::json body = {{"auth_code", *params->code}, {"code_verifier", *verifier}};
    // The clock is passed in seconds, for the session's lifetime checks in request_token.
    auto exchange = request_token(*state->backend, "pkce", std::move(body), now / 1000);
    ApiResult<Session> session = co_await std::move(exchange);
    if (session) {
      auto begin = begin_session(state, std::move(*session));
      co_await std::move(begin);
      log_info("hesap: giriş tamamlandı");
    } else {
      log_warn("hesap: giriş tamamlanamadı (" + session.error().log_form() + ")");
      std::lock_guard lk(state->mu);
      // The failure code of the exchange is kept in login_error for the pages.
      state->login_error = session.error().code;
    }
  } else {
    log_info("hesap: giriş sağlayıcıda tamamlanmadı (iptal ya da ret)");
    std::lock_guard lk(state->mu);
    // access_denied becomes cancelled. Any other error, including one that sanitizing left empty,
    // becomes provider_error.
    state->login_error = *params->error == "access_denied" ? "cancelled" : "provider_error";
  }
  // The operation lock is let go before the new state is published.
  op.release();
  publish_account_state(app, *state);
}

}  // namespace va::account
