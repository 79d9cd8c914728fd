/*
 * Builds the status the pages see from AccountState under its state lock. It emits account_changed
 * only when that status differs from the last one recorded. publish_account_state holds publish_mu
 * across the build, the comparison and the record, so two publishers cannot interleave them; this
 * also keeps the publish lock before the state lock.
 */
#include "account/state.hpp"

#include "lib/app.hpp"
#include "lib/log.hpp"

namespace va::account {

nlohmann::ordered_json AccountStatus::to_json() const {
  nlohmann::ordered_json o;
  o["configured"] = configured;
  o["signed_in"] = signed_in;
  o["email"] = email ? nlohmann::ordered_json(*email) : nlohmann::ordered_json(nullptr);
  o["pending_login"] = pending_login;
  o["login_error"] = login_error ? nlohmann::ordered_json(*login_error) : nlohmann::ordered_json(nullptr);
  return o;
}

std::shared_ptr<const Clock> system_clock_ref() {
  // The no-op deleter means the shared pointer never deletes the singleton clock.
  return std::shared_ptr<const Clock>(&SystemClock::instance(), [](const Clock*) {});
}

bool pending_login_running(const PendingLogin& p, int64_t now_ms) {
  // A clock before the start, or negative, counts as not running. Started at 1000, the login runs
  // at 600999 (599999 < 600000) and has ended at 601000.
  if (now_ms < 0 || static_cast<uint64_t>(now_ms) < p.started_at_ms) return false;
  return static_cast<uint64_t>(now_ms) - p.started_at_ms < kPendingLoginLifeMs;
}

AccountStatus build_account_status(AccountState& state) {
  int64_t now = state.now_ms();
  AccountStatus s;
  std::lock_guard lk(state.mu);
  s.configured = state.backend.has_value();
  // A stored sign-in counts only while a backend is configured.
  s.signed_in = s.configured && state.signed_in;
  // The email is shown only while signed in.
  if (s.signed_in && state.session && state.session->email) s.email = state.session->email;
  s.pending_login = state.pending_login && pending_login_running(*state.pending_login, now);
  s.login_error = state.login_error;
  return s;
}

void emit_account_changed(AppHandle& app, const AccountStatus& status) {
  bool sent = false;
  try {
    sent = app.emit("account_changed", status.to_json());
  } catch (...) {
    sent = false;
  }
  if (!sent) log_warn("olay arayüze gönderilemedi: account_changed");
}

void publish_account_state(AppHandle& app, AccountState& state) {
  std::lock_guard lk(state.publish_mu);
  AccountStatus status = build_account_status(state);
  // The first call always emits, since nothing has been recorded yet.
  if (!state.last_published || !(*state.last_published == status)) emit_account_changed(app, status);
  // Recorded even when the emission failed, so the same status is not sent again.
  state.last_published = status;
}

}  // namespace va::account
