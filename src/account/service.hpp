#pragma once
// Bringing the account up once at start-up: the backend configuration check, the account's own
// HTTP client, the stored sign-in, the shared AccountState, and the sign-in deep links.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "account/state.hpp"
#include "lib/clock.hpp"

namespace va {
class AppHandle;
}

namespace va::account {

// The base address and key as the account uses them, when the build's values pass the checks:
// an absolute https address with a host, no user name, no query and no fragment (an empty "?" or
// "#" counts), and a key that is not blank. Both are trimmed; the address loses every trailing
// "/" and is otherwise kept as written. Logs nothing.
struct BackendAddress {
  std::string base_url;
  std::string publishable_key;
};
std::optional<BackendAddress> check_backend_settings(std::string_view url, std::string_view key);

// What start-up hands the account: the build's settings, or loopback values in tests.
struct AccountInputs {
  std::string backend_url;
  std::string backend_key;
  std::string site_url;
  // Extra certificate authority trusted by the account's client (tests only).
  std::string ca_file;
  std::shared_ptr<const Clock> clock;          // the system clock when none
  std::shared_ptr<SecretStore> credentials;  // the installed store when none
  // Tests drive the background task's ticks themselves.
  bool start_background = true;
};

// The inputs of the program itself: the build settings, the system clock, the installed store.
AccountInputs build_account_inputs();

// Once, during start-up: registers the activity queue and the AccountState (configured or not)
// and, when configured, listens for sign-in deep links, handles those the process was started
// with and starts the background task. Never fails;
// every failure is logged and reduces the feature. Returns the registered state.
std::shared_ptr<AccountState> init_account(AppHandle& app, const AccountInputs& inputs);

}  // namespace va::account
