#pragma once
// The account's one shared object: the backend configuration, the credential store, the session
// of the signed-in user, the browser sign-in in progress, and the status the pages see.
//
// Locks: the state lock guards the five mutable fields and is only held for short reads and
// writes, never across a request or a wait. The operation lock (asynchronous) lets one session-
// changing network operation run at a time; it is taken before the state lock, and the state lock
// is never held while waiting for it. The refresh lock makes token refreshes single-flight; it
// may be taken while the operation lock is held. The publish lock comes before the state lock.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "account/secret_store.hpp"
#include "http/fetch.hpp"
#include "lib/clock.hpp"
#include "lib/runtime.hpp"

namespace va {
class AppHandle;
}

namespace va::account {

inline constexpr uint64_t kPendingLoginLifeMs = 600000;

// The hosted backend as the build configured it; never changes after start-up.
struct BackendConfig {
  std::string base_url;         // https, no trailing "/"
  std::string publishable_key;  // sent as the apikey header
  std::string user_agent;
  // The account's own HTTP client (it follows no redirects); may hold no client.
  std::shared_ptr<HttpFetcher> http;
};

// The tokens of the signed-in user, in memory only.
struct Session {
  std::string access_token;
  std::string refresh_token;
  std::optional<std::string> email;
  // The backend's identifier of the user, when the token reply carried one; it tells whether a
  // re-authentication answered for the same account.
  std::optional<std::string> user_id;
  int64_t expires_at = 0;  // seconds since 1970; 0 marks the access token expired
};

// The browser sign-in in progress.
struct PendingLogin {
  std::string state;     // 22 Base64url characters
  std::string verifier;  // 43 Base64url characters
  uint64_t started_at_ms = 0;
};

// What the pages see of the account: the reply of account_state and the payload of
// account_changed.
struct AccountStatus {
  bool configured = false;
  bool signed_in = false;
  std::optional<std::string> email;
  bool pending_login = false;
  std::optional<std::string> login_error;

  bool operator==(const AccountStatus&) const = default;
  nlohmann::ordered_json to_json() const;
};

struct AccountState {
  // Present only when the built-in configuration passed the start-up checks.
  std::optional<BackendConfig> backend;
  std::shared_ptr<SecretStore> credentials;
  std::shared_ptr<const Clock> clock;
  // The product web site's address, for the account page.
  std::string site_url;

  std::mutex mu;  // the state lock
  std::optional<Session> session;
  std::optional<PendingLogin> pending_login;
  std::optional<std::string> login_error;
  bool signed_in = false;

  AsyncMutex operation_lock;
  AsyncMutex refresh_lock;

  std::mutex publish_mu;
  std::optional<AccountStatus> last_published;

  int64_t now_ms() const { return clock->now_ms(); }
};

// The clock every account time rule reads, shared without ownership of the system clock.
std::shared_ptr<const Clock> system_clock_ref();

// True while a pending login started at `started_at_ms` still runs at `now_ms`.
bool pending_login_running(const PendingLogin& p, int64_t now_ms);

AccountStatus build_account_status(AccountState& state);

// Recomputes the status and emits account_changed when it differs from the last one emitted.
void publish_account_state(AppHandle& app, AccountState& state);

// Emits account_changed with the status; a failure is logged WARN and otherwise dropped.
void emit_account_changed(AppHandle& app, const AccountStatus& status);

}  // namespace va::account
