/*
 * Implements the account commands that the pages call. register_account_commands binds each
 * command name to a lambda that reads its arguments and looks up the shared AccountState. The
 * lambda then spawns the command's coroutine through run_task, whose answer wrapper resolves the
 * call once and turns an exception into a command error. The coroutines check the backend
 * configuration and sign-in first, then hold state->operation_lock around their backend calls, so
 * sign-in, sign-out, re-authentication and deletion do not overlap. Fields of the state are
 * touched only under state->mu, and most commands end with publish_and, which pushes the fresh
 * status to the pages and answers with that status or an error code.
 */
#include "account/commands.hpp"

#include <sodium.h>

#include <algorithm>
#include <mutex>

#include "account/callback.hpp"
#include "account/encoding.hpp"
#include "account/export.hpp"
#include "account/text.hpp"
#include "build_settings.hpp"
#include "lib/app.hpp"
#include "lib/dispatch.hpp"
#include "lib/log.hpp"
#include "lib/runtime.hpp"
#include "settings/store.hpp"
#include "settings/strict_json.hpp"
#include "state/positions.hpp"

namespace va::account {

namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// ---- running a command as a task ------------------------------------------------------------

// Awaits the command's body and answers the call with its reply, exactly once; an exception never
// leaves the task unanswered.
asio::awaitable<void> answer(asio::awaitable<CommandReply> body, Resolver resolver) {
  CommandReply reply;
  try {
    // An exception thrown anywhere in the body, including after a suspension, lands here, and its
    // message becomes the command error.
    reply = co_await std::move(body);
  } catch (const std::exception& e) {
    log_error(std::string("komut başarısız: hesap: ") + e.what());
    reply = command_error(e.what());
  }
  resolver.resolve(std::move(reply));
}

void run_task(const char* name, asio::awaitable<CommandReply> body, Resolver resolver) {
  // The resolver moves into the spawned task, so the registering lambda returns right away and the
  // task answers later.
  Runtime::shared().spawn(name, answer(std::move(body), std::move(resolver)));
}

tl::expected<std::shared_ptr<AccountState>, std::string> account_state_of(AppHandle& app, std::string_view command) {
  return shared_object<AccountState>(app, command, "AccountState");
}

CommandReply status_reply(AccountState& state) { return build_account_status(state).to_json(); }

// Publishes the status and answers with it, or with `code`.
CommandReply publish_and(AppHandle& app, AccountState& state, const std::optional<std::string>& code) {
  publish_account_state(app, state);
  // The status is published even when the answer is an error, so the pages still see changes made
  // before the failure, such as a cleared login_error or a dropped pending login.
  if (code) return command_error(*code);
  return status_reply(state);
}

bool valid_code(const std::string& code) {
  // Six to ten ASCII digits: "123456" passes, while "12345" and "12a456" fail.
  return code.size() >= 6 && code.size() <= 10 &&
         std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::string> known_locale(const std::optional<std::string>& locale) {
  // Any other locale, e.g. "de", is dropped, and the code request then goes without one.
  if (locale && (*locale == "en" || *locale == "tr" || *locale == "ru")) return locale;
  return std::nullopt;
}

// ASCII letters folded to lower case, every other byte compared as it is.
bool same_email(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// ---- account_state, account_login, account_cancel_login -------------------------------------

asio::awaitable<CommandReply> account_state_cmd(std::shared_ptr<AccountState> state) {
  co_return status_reply(*state);
}

void clear_pending_login(AccountState& state) {
  std::lock_guard lk(state.mu);
  state.pending_login.reset();
}

asio::awaitable<tl::expected<void, std::string>> open_in_browser_async(AppHandle& app, std::string url) {
  // open_in_browser runs through run_blocking. The app is captured by reference, so it must
  // outlive the job, while the URL is moved into the lambda.
  auto job = [&app, url = std::move(url)]() { return open_in_browser(app, url); };
  tl::expected<void, std::string> r = co_await run_blocking(std::move(job));
  co_return r;
}

asio::awaitable<CommandReply> account_login_cmd(AppHandle& app, std::shared_ptr<AccountState> state,
                                                std::string provider) {
  if (!state->backend) co_return command_error("backend_unconfigured");
  if (provider != "google" && provider != "discord") co_return command_error("invalid_provider");
  std::string address;
  {
    std::lock_guard lk(state->mu);
    // The signed_in check and the creation of the new pending_login happen within one hold of mu.
    if (state->signed_in) co_return command_error("already_signed_in");
    // sodium_init must succeed before randombytes_buf is used; calling it again after a success is
    // allowed.
    if (sodium_init() < 0) co_return command_error("rng_unavailable");
    std::string verifier_bytes(32, '\0'), state_bytes(16, '\0');
    randombytes_buf(verifier_bytes.data(), verifier_bytes.size());
    randombytes_buf(state_bytes.data(), state_bytes.size());
    // 32 random bytes give a 43-character verifier without padding, and 16 bytes give a
    // 22-character state.
    std::string verifier = base64url_no_pad(verifier_bytes);
    std::string login_state = base64url_no_pad(state_bytes);
    // The raw verifier bytes are wiped once encoded; only the text form is kept in pending_login.
    sodium_memzero(verifier_bytes.data(), verifier_bytes.size());
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
    // The challenge is the SHA-256 of the verifier text, not of the raw bytes. That text is what
    // handle_deep_link later sends as code_verifier.
    std::string challenge = base64url_no_pad(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
    // The login state travels inside redirect_to, so it comes back as the callback's state
    // parameter for handle_deep_link to match.
    std::string redirect = std::string(kCallbackScheme) + "://auth/callback?state=" + login_state;
    address = state->backend->base_url + "/auth/v1/authorize?" +
              form_encode_pairs({{"provider", provider},
                                 {"redirect_to", redirect},
                                 {"code_challenge", challenge},
                                 {"code_challenge_method", "s256"}});
    int64_t now = state->now_ms();
    // A negative clock is stored as 0. The new login replaces any earlier pending one, and the
    // last login error is cleared.
    state->pending_login = PendingLogin{login_state, verifier, static_cast<uint64_t>(std::max<int64_t>(0, now))};
    state->login_error.reset();
  }
  auto open = open_in_browser_async(app, std::move(address));
  tl::expected<void, std::string> opened = co_await std::move(open);
  // When the browser cannot be opened, the pending login is dropped so no callback can complete
  // it, and the error code is answered after publishing.
  if (!opened) {
    clear_pending_login(*state);
    co_return publish_and(app, *state, opened.error());
  }
  co_return publish_and(app, *state, std::nullopt);
}

asio::awaitable<CommandReply> account_cancel_login_cmd(AppHandle& app, std::shared_ptr<AccountState> state) {
  // Cancelling needs no backend and also succeeds when no login is pending.
  clear_pending_login(*state);
  co_return publish_and(app, *state, std::nullopt);
}

// ---- e-mail sign-in ---------------------------------------------------------------------------

asio::awaitable<CommandReply> account_email_start_cmd(std::shared_ptr<AccountState> state, std::string email_in,
                                                      std::optional<std::string> locale) {
  if (!state->backend) co_return command_error("backend_unconfigured");
  {
    std::lock_guard lk(state->mu);
    // The previous error is cleared before the input checks, so even an invalid_email answer
    // leaves login_error empty.
    state->login_error.reset();
  }
  std::string email = trim_unicode_space(email_in);
  if (!is_valid_email(email)) co_return command_error("invalid_email");
  {
    std::lock_guard lk(state->mu);
    if (state->signed_in) co_return command_error("already_signed_in");
  }
  // The lock is held only while the code is sent and is let go before the reply is mapped.
  AsyncMutex::Guard op = co_await state->operation_lock.lock();
  auto send = send_email_code(*state->backend, email, known_locale(locale));
  ApiResult<void> sent = co_await std::move(send);
  op.release();
  // A success answers null; the pages get no session until the verify command.
  if (sent) co_return ojson(nullptr);
  const ApiError& e = sent.error();
  // A rejected request with status 400 or 422 is reported as invalid_email; every other failure
  // keeps its own code.
  if (e.code == "rejected" && (e.status == 400 || e.status == 422)) co_return command_error("invalid_email");
  co_return command_error(e.code);
}

asio::awaitable<CommandReply> account_email_verify_cmd(AppHandle& app, std::shared_ptr<AccountState> state,
                                                       std::string email_in, std::string code_in) {
  // Unlike account_email_start, each error here goes through publish_and, so the pages also get
  // the refreshed status.
  if (!state->backend) co_return publish_and(app, *state, "backend_unconfigured");
  {
    std::lock_guard lk(state->mu);
    state->login_error.reset();
  }
  std::string email = trim_unicode_space(email_in);
  std::string code = trim_unicode_space(code_in);
  if (!is_valid_email(email)) co_return publish_and(app, *state, "invalid_email");
  if (!valid_code(code)) co_return publish_and(app, *state, "invalid_code");
  {
    std::lock_guard lk(state->mu);
    if (state->signed_in) co_return publish_and(app, *state, "already_signed_in");
  }
  AsyncMutex::Guard op = co_await state->operation_lock.lock();
  // Milliseconds become whole seconds, e.g. 90,500 ms gives 90.
  int64_t now_s = state->now_ms() / 1000;
  auto verify = verify_email_code(*state->backend, email, code, now_s);
  ApiResult<Session> session = co_await std::move(verify);
  std::optional<std::string> error;
  if (!session) {
    // A rejected code becomes invalid_code; network, rate-limit and other codes pass through
    // unchanged.
    error = session.error().code == "rejected" ? "invalid_code" : session.error().code;
  } else {
    auto begin = begin_session(state, std::move(*session));
    co_await std::move(begin);
    log_info("hesap: giriş tamamlandı (e-posta kodu)");
  }
  op.release();
  co_return publish_and(app, *state, error);
}

// ---- sign-out ---------------------------------------------------------------------------------

asio::awaitable<ApiResult<void>> server_logout(BackendConfig backend, std::string access_token) {
  // The request carries the access token and no body.
  DataRequest req = build_api_request(backend, "/auth/v1/logout?scope=local", access_token, std::nullopt);
  auto op = send_api_request(std::move(backend), std::move(req));
  ApiResult<DataResponse> sent = co_await std::move(op);
  if (!sent) co_return tl::unexpected(sent.error());
  // Any 2xx counts as done; other statuses are mapped through auth_status_error.
  if (sent->status >= 200 && sent->status <= 299) co_return ApiResult<void>();
  co_return tl::unexpected(auth_status_error(sent->status));
}

asio::awaitable<CommandReply> account_logout_cmd(AppHandle& app, std::shared_ptr<AccountState> state) {
  if (!state->backend) co_return publish_and(app, *state, "backend_unconfigured");
  // The lock is held across the token fetch, the server logout and the local end, so no other
  // locked operation runs in between.
  AsyncMutex::Guard op = co_await state->operation_lock.lock();
  bool signed_in;
  {
    std::lock_guard lk(state->mu);
    signed_in = state->signed_in;
  }
  // A user who is not signed in skips the server call but still goes through end_session.
  if (signed_in) {
    auto ensure = ensure_access_token(state);
    tl::expected<std::string, std::string> token = co_await std::move(ensure);
    if (token) {
      auto logout = server_logout(*state->backend, std::move(*token));
      ApiResult<void> done = co_await std::move(logout);
      // A failed token fetch or server logout changes nothing here; the local session ends
      // regardless.
      if (!done) log_info("hesap: sunucu oturumu kapatılamadı (" + done.error().log_form() + ")");
    }
  }
  auto end = end_session(state);
  co_await std::move(end);
  log_info("hesap: çıkış yapıldı");
  op.release();
  co_return publish_and(app, *state, std::nullopt);
}

// ---- re-authentication ------------------------------------------------------------------------

// The address a re-authentication uses: the session's own when it has one, else the argument.
std::optional<std::string> reauth_address(AccountState& state, const std::optional<std::string>& email_arg) {
  std::lock_guard lk(state.mu);
  // The session's own e-mail wins over the argument, so the code goes to the address of the
  // signed-in account.
  if (state.session && state.session->email) return state.session->email;
  return email_arg;
}

asio::awaitable<CommandReply> account_reauth_start_cmd(std::shared_ptr<AccountState> state,
                                                       std::optional<std::string> email_arg,
                                                       std::optional<std::string> locale) {
  if (!state->backend) co_return command_error("backend_unconfigured");
  if (auto signed_in = require_signed_in(*state); !signed_in) co_return command_error(signed_in.error());
  auto chosen = reauth_address(*state, email_arg);
  if (!chosen) co_return command_error("email_required");
  std::string email = trim_unicode_space(*chosen);
  if (!is_valid_email(email)) co_return command_error("invalid_email");
  AsyncMutex::Guard op = co_await state->operation_lock.lock();
  auto send = send_email_code(*state->backend, email, known_locale(locale));
  ApiResult<void> sent = co_await std::move(send);
  op.release();
  if (!sent) co_return command_error(sent.error().code);
  co_return ojson(nullptr);
}

struct Identity {
  std::optional<std::string> user_id;
  std::optional<std::string> email;
  // Known as soon as either the user id or the e-mail is present.
  bool known() const { return user_id || email; }
};

Identity session_identity(AccountState& state) {
  std::lock_guard lk(state.mu);
  if (!state.session) return {};
  return {state.session->user_id, state.session->email};
}

// Whether a re-authentication answered for the account that is signed in: the backend's user
// identifiers when both are known, else the e-mail addresses; anything less is no proof.
bool same_account(const Identity& held, const Session& fresh) {
  // User ids decide whenever both sides have one, even when the e-mails differ: held id "u1" with
  // e-mail a and fresh id "u1" with e-mail b is a match.
  if (held.user_id && fresh.user_id) return *held.user_id == *fresh.user_id;
  // E-mails decide only when a side lacks an id, and they are compared with ASCII case folding.
  if (held.email && fresh.email) return same_email(*held.email, *fresh.email);
  return false;
}

asio::awaitable<CommandReply> account_reauth_verify_cmd(AppHandle& app, std::shared_ptr<AccountState> state,
                                                        std::optional<std::string> email_arg, std::string code_in) {
  if (!state->backend) co_return publish_and(app, *state, "backend_unconfigured");
  if (auto signed_in = require_signed_in(*state); !signed_in) co_return publish_and(app, *state, signed_in.error());
  auto chosen = reauth_address(*state, email_arg);
  if (!chosen) co_return publish_and(app, *state, "email_required");
  std::string code = trim_unicode_space(code_in);
  if (!valid_code(code)) co_return publish_and(app, *state, "invalid_code");

  AsyncMutex::Guard op = co_await state->operation_lock.lock();
  // A user signed in by a stored refresh token has no session yet, so nothing to compare the
  // answer with: the session is fetched first.
  Identity held = session_identity(*state);
  if (!held.known()) {
    // After the token is fetched, the identity and the address are read again, so chosen may
    // change from the argument to the session's own e-mail.
    auto ensure = ensure_access_token(state);
    tl::expected<std::string, std::string> token = co_await std::move(ensure);
    if (!token) {
      op.release();
      co_return publish_and(app, *state, token.error());
    }
    held = session_identity(*state);
    chosen = reauth_address(*state, email_arg);
  }
  std::string email = trim_unicode_space(*chosen);
  int64_t now_s = state->now_ms() / 1000;
  auto verify = verify_email_code(*state->backend, email, code, now_s);
  ApiResult<Session> fresh = co_await std::move(verify);
  std::optional<std::string> error;
  if (!fresh) {
    error = fresh.error().code == "rejected" ? "invalid_code" : fresh.error().code;
  } else if (!same_account(held, *fresh)) {
    error = "account_mismatch";
  } else {
    // store_session, not begin_session, is used: the session and refresh token are replaced, while
    // the pending login and the login error stay untouched.
    auto store = store_session(state, std::move(*fresh));
    co_await std::move(store);
    log_info("hesap: yeniden doğrulandı (e-posta kodu)");
  }
  op.release();
  co_return publish_and(app, *state, error);
}

// ---- deletion ---------------------------------------------------------------------------------

asio::awaitable<ApiResult<DeleteResponse>> request_account_delete(BackendConfig backend, std::string access_token) {
  // The body carries confirm "DELETE", and the status text of the reply decides what happens next.
  DataRequest req = build_api_request(backend, "/functions/v1/account-delete", access_token, json{{"confirm", "DELETE"}});
  auto op = send_api_request(std::move(backend), std::move(req));
  ApiResult<DataResponse> sent = co_await std::move(op);
  if (!sent) co_return tl::unexpected(sent.error());
  // A reply outside 2xx is parsed for the backend's error. A 2xx whose body parse_delete_response
  // cannot read becomes invalid_response with that status.
  if (sent->status < 200 || sent->status > 299) co_return tl::unexpected(parse_api_error(*sent));
  auto reply = parse_delete_response(sent->body);
  if (!reply) co_return api_fail("invalid_response", sent->status);
  co_return std::move(*reply);
}

asio::awaitable<void> wipe_positions(AppHandle& app) {
  auto db = app.registry().try_get<AppDb>();
  if (!db) co_return;
  auto job = [db]() {
    // db is captured as its pointer, and its mutex keeps other users of the connection out while
    // the positions are cleared.
    std::lock_guard lk(db->mu);
    // The wipe's outcome is not reported: the account is already gone either way.
    (void)clear_positions(db->conn);
  };
  co_await run_blocking(std::move(job));
}

asio::awaitable<CommandReply> account_delete_cmd(AppHandle& app, std::shared_ptr<AccountState> state,
                                                 std::string confirm) {
  // The confirm text must be exactly "DELETE", and it is checked before the backend and sign-in
  // checks.
  if (confirm != "DELETE") co_return command_error("confirm_required");
  if (!state->backend) co_return publish_and(app, *state, "backend_unconfigured");
  if (auto signed_in = require_signed_in(*state); !signed_in) co_return publish_and(app, *state, signed_in.error());

  AsyncMutex::Guard op = co_await state->operation_lock.lock();
  BackendConfig backend = *state->backend;
  TokenCall<DeleteResponse> call = [backend](std::string token) {
    return request_account_delete(backend, std::move(token));
  };
  // call_with_fresh_token calls once more with a new token after a 401.
  auto request = call_with_fresh_token<DeleteResponse>(state, std::move(call));
  ApiResult<DeleteResponse> reply = co_await std::move(request);
  if (!reply) {
    op.release();
    co_return publish_and(app, *state, reply.error().code);
  }
  ojson deletion;
  // deleted: the local session ends, and the positions are wiped only after the operation lock is
  // let go.
  if (reply->status == "deleted") {
    auto end = end_session(state);
    co_await std::move(end);
    log_info("hesap: hesap silindi; bu cihazda çıkış yapıldı");
    op.release();
    auto wipe = wipe_positions(app);
    co_await std::move(wipe);
    deletion["status"] = "deleted";
  } else if (reply->status == "pending") {
    log_info("hesap: silme talebi alındı");
    op.release();
    deletion["status"] = "pending";
    deletion["delete_after"] = reply->delete_after ? ojson(*reply->delete_after) : ojson(nullptr);
  } else {
    op.release();
    co_return publish_and(app, *state, "invalid_response");
  }
  publish_account_state(app, *state);
  // The answer pairs the status with the outcome, e.g. {"account": {...}, "deletion": {"status":
  // "pending", "delete_after": null}}.
  ojson out;
  out["account"] = build_account_status(*state).to_json();
  out["deletion"] = std::move(deletion);
  co_return out;
}

asio::awaitable<CommandReply> account_delete_cancel_cmd(AppHandle& app, std::shared_ptr<AccountState> state) {
  if (!state->backend) co_return publish_and(app, *state, "backend_unconfigured");
  if (auto signed_in = require_signed_in(*state); !signed_in) co_return publish_and(app, *state, signed_in.error());
  AsyncMutex::Guard op = co_await state->operation_lock.lock();
  BackendConfig backend = *state->backend;
  TokenCall<json> call = [backend](std::string token) {
    // The function's JSON reply is not read; a success only leads to a published status.
    return call_backend_function(backend, "account-delete-cancel", std::move(token), json::object());
  };
  auto request = call_with_fresh_token<json>(state, std::move(call));
  ApiResult<json> reply = co_await std::move(request);
  op.release();
  if (!reply) co_return publish_and(app, *state, reply.error().code);
  co_return publish_and(app, *state, std::nullopt);
}

}  // namespace

// ---- shared operations ------------------------------------------------------------------------

tl::expected<void, std::string> open_in_browser(AppHandle& app, const std::string& url) {
  Opener* opener = app.opener();
  bool opened = false;
  try {
    // A missing opener and an exception from open_url both count as not opened.
    opened = opener && opener->open_url(url);
  } catch (...) {
    opened = false;
  }
  if (!opened) {
    log_warn("hesap: sistem tarayıcısı açılamadı");
    return tl::unexpected(std::string("browser_open_failed"));
  }
  return {};
}

tl::expected<void, std::string> open_account_page(AppHandle& app, const std::optional<std::string>& lang) {
  std::string site = build::site_url;
  // A registered AccountState's site_url replaces the build default. Trailing slashes are then
  // removed, so "site/" leads to "site/account/".
  if (auto state = app.registry().try_get<AccountState>()) site = state->site_url;
  while (!site.empty() && site.back() == '/') site.pop_back();
  // Only tr and ru get a language path; en and any other value open the plain account page.
  std::string address = (lang && (*lang == "tr" || *lang == "ru")) ? site + "/" + *lang + "/account/"
                                                                    : site + "/account/";
  return open_in_browser(app, address);
}

asio::awaitable<ApiResult<void>> send_email_code(BackendConfig backend, std::string email,
                                                 std::optional<std::string> locale) {
  // create_user is sent as true, and locale goes under data only when one is given.
  json body = {{"create_user", true}, {"email", email}};
  if (locale) body["data"] = json{{"locale", *locale}};
  DataRequest req = build_api_request(backend, "/auth/v1/otp", std::nullopt, body);
  auto op = send_api_request(std::move(backend), std::move(req));
  ApiResult<DataResponse> sent = co_await std::move(op);
  if (!sent) co_return tl::unexpected(sent.error());
  if (sent->status >= 200 && sent->status <= 299) co_return ApiResult<void>();
  co_return tl::unexpected(auth_status_error(sent->status));
}

asio::awaitable<ApiResult<Session>> verify_email_code(BackendConfig backend, std::string email, std::string code,
                                                      int64_t now_s) {
  json body = {{"email", email}, {"token", code}, {"type", "email"}};
  DataRequest req = build_api_request(backend, "/auth/v1/verify", std::nullopt, body);
  auto op = send_api_request(std::move(backend), std::move(req));
  ApiResult<DataResponse> sent = co_await std::move(op);
  if (!sent) co_return tl::unexpected(sent.error());
  // 429 is checked first, so it is always reported as rate_limited with status 429.
  if (sent->status == 429) co_return api_fail("rate_limited", 429);
  if (sent->status != 200) {
    // Only 200 is accepted; any other 2xx is invalid_response rather than a success.
    if (sent->status >= 200 && sent->status <= 299) co_return api_fail("invalid_response", sent->status);
    co_return tl::unexpected(auth_status_error(sent->status));
  }
  auto reply = parse_token_response(sent->body);
  // An unreadable 200 body is invalid_response, and a readable one still has to pass
  // session_from_token_response's checks.
  if (!reply) co_return api_fail("invalid_response", 200);
  co_return session_from_token_response(*reply, now_s);
}

std::optional<DeleteResponse> parse_delete_response(std::string_view body) {
  // The members are walked as a list, which is how a key given twice can be found and refused.
  auto parsed = parse_strict_json(body);
  if (!parsed || parsed->kind != JsonNode::Kind::Object) return std::nullopt;
  DeleteResponse r;
  bool have_status = false, have_after = false;
  for (const auto& [key, value] : parsed->members) {
    if (key == "status") {
      // A second status, or a status that is not a string, makes the reply unreadable.
      if (have_status || value.kind != JsonNode::Kind::String) return std::nullopt;
      have_status = true;
      r.status = value.text;
    } else if (key == "delete_after") {
      if (have_after) return std::nullopt;
      have_after = true;
      // delete_after may be a string or null; null leaves it unset.
      if (value.kind == JsonNode::Kind::String) r.delete_after = value.text;
      else if (value.kind != JsonNode::Kind::Null) return std::nullopt;
    } else {
      // Other members are not read, but a key given twice still makes the reply unreadable.
      size_t n = std::count_if(parsed->members.begin(), parsed->members.end(),
                               [&key = key](const auto& m) { return m.first == key; });
      if (n > 1) return std::nullopt;
    }
  }
  // status is required, while delete_after may be absent.
  if (!have_status) return std::nullopt;
  return r;
}

void register_account_commands(CommandTable& table) {
  // Each async command reads its arguments and the state on the calling side and answers their
  // errors at once through r.err; only the command's body runs as a task.
  table.add_async("account_state", [](AppHandle& app, json, Resolver r) {
    auto state = account_state_of(app, "account_state");
    if (!state) return r.err(state.error());
    run_task("account_state", account_state_cmd(*state), r);
  });
  table.add_async("account_login", [](AppHandle& app, json args, Resolver r) {
    // A missing or mistyped provider is answered before the state is looked up.
    auto provider = required_arg<std::string>("account_login", args, "provider");
    if (!provider) return r.err(provider.error());
    auto state = account_state_of(app, "account_login");
    if (!state) return r.err(state.error());
    run_task("account_login", account_login_cmd(app, *state, *provider), r);
  });
  table.add_async("account_cancel_login", [](AppHandle& app, json, Resolver r) {
    auto state = account_state_of(app, "account_cancel_login");
    if (!state) return r.err(state.error());
    run_task("account_cancel_login", account_cancel_login_cmd(app, *state), r);
  });
  table.add_async("account_email_start", [](AppHandle& app, json args, Resolver r) {
    auto email = required_arg<std::string>("account_email_start", args, "email");
    if (!email) return r.err(email.error());
    auto locale = optional_arg<std::string>("account_email_start", args, "locale");
    if (!locale) return r.err(locale.error());
    auto state = account_state_of(app, "account_email_start");
    if (!state) return r.err(state.error());
    run_task("account_email_start", account_email_start_cmd(*state, *email, *locale), r);
  });
  table.add_async("account_email_verify", [](AppHandle& app, json args, Resolver r) {
    auto email = required_arg<std::string>("account_email_verify", args, "email");
    if (!email) return r.err(email.error());
    auto code = required_arg<std::string>("account_email_verify", args, "code");
    if (!code) return r.err(code.error());
    auto state = account_state_of(app, "account_email_verify");
    if (!state) return r.err(state.error());
    run_task("account_email_verify", account_email_verify_cmd(app, *state, *email, *code), r);
  });
  table.add_async("account_logout", [](AppHandle& app, json, Resolver r) {
    auto state = account_state_of(app, "account_logout");
    if (!state) return r.err(state.error());
    run_task("account_logout", account_logout_cmd(app, *state), r);
  });
  // account_open_panel is synchronous: the browser is opened on the calling thread, and a success
  // answers null.
  table.add_sync("account_open_panel", [](AppHandle& app, const json& args) -> CommandReply {
    auto lang = optional_arg<std::string>("account_open_panel", args, "lang");
    if (!lang) return command_error(lang.error());
    auto opened = open_account_page(app, *lang);
    if (!opened) return command_error(opened.error());
    return ojson(nullptr);
  });
  table.add_async("account_reauth_start", [](AppHandle& app, json args, Resolver r) {
    auto email = optional_arg<std::string>("account_reauth_start", args, "email");
    if (!email) return r.err(email.error());
    auto locale = optional_arg<std::string>("account_reauth_start", args, "locale");
    if (!locale) return r.err(locale.error());
    auto state = account_state_of(app, "account_reauth_start");
    if (!state) return r.err(state.error());
    run_task("account_reauth_start", account_reauth_start_cmd(*state, *email, *locale), r);
  });
  table.add_async("account_reauth_verify", [](AppHandle& app, json args, Resolver r) {
    auto email = optional_arg<std::string>("account_reauth_verify", args, "email");
    if (!email) return r.err(email.error());
    auto code = required_arg<std::string>("account_reauth_verify", args, "code");
    if (!code) return r.err(code.error());
    auto state = account_state_of(app, "account_reauth_verify");
    if (!state) return r.err(state.error());
    run_task("account_reauth_verify", account_reauth_verify_cmd(app, *state, *email, *code), r);
  });
  table.add_async("account_delete", [](AppHandle& app, json args, Resolver r) {
    auto confirm = required_arg<std::string>("account_delete", args, "confirm");
    if (!confirm) return r.err(confirm.error());
    auto state = account_state_of(app, "account_delete");
    if (!state) return r.err(state.error());
    run_task("account_delete", account_delete_cmd(app, *state, *confirm), r);
  });
  table.add_async("account_profile", [](AppHandle& app, json, Resolver r) {
    auto state = account_state_of(app, "account_profile");
    if (!state) return r.err(state.error());
    run_task("account_profile", account_profile(app, *state), r);
  });
  table.add_async("account_export", [](AppHandle& app, json args, Resolver r) {
    auto path = required_arg<std::string>("account_export", args, "path");
    if (!path) return r.err(path.error());
    auto state = account_state_of(app, "account_export");
    if (!state) return r.err(state.error());
    run_task("account_export", account_export(app, *state, *path), r);
  });
  table.add_async("account_delete_cancel", [](AppHandle& app, json, Resolver r) {
    auto state = account_state_of(app, "account_delete_cancel");
    if (!state) return r.err(state.error());
    run_task("account_delete_cancel", account_delete_cancel_cmd(app, *state), r);
  });
}

}  // namespace va::account
