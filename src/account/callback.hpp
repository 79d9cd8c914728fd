#pragma once
// The return of the browser sign-in: the backend sends the browser to
// "zeduziravar://auth/callback?state=…&code=…" (or "…&error=…"), the desktop hands that address
// to the program as a deep link, and it is matched here with the pending login, exchanged for
// tokens and turned into a session, or its failure recorded for the pages.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "account/state.hpp"

namespace va {
class AppHandle;
}

namespace va::account {

inline constexpr const char* kCallbackScheme = "zeduziravar";
inline constexpr size_t kMaxCallbackBytes = 4096;

// The listener of "deep-link://new-url": `urls` must be a JSON array of absolute URL texts (else
// the whole event is ignored); each address is handled in a task of its own. It runs on the
// shell's thread, so it only starts tasks.
void on_deep_link_event(AppHandle& app, std::shared_ptr<AccountState> state, const nlohmann::json& urls);

// One address: recognised as the sign-in callback, matched with the pending login, completed.
asio::awaitable<void> handle_deep_link(AppHandle& app, std::shared_ptr<AccountState> state, std::string url);

// The value of the first pair of a query (or fragment) whose decoded name is `key`, decoded.
std::optional<std::string> find_query_param(std::string_view query, std::string_view key);

// The text when it is 1 to 512 bytes of ASCII letters, digits, "-", ".", "_" and "~".
std::optional<std::string> is_oauth_param(const std::optional<std::string>& text);

// Keeps ASCII letters, digits and "_", at most 64 of them.
std::string sanitize_callback_error(std::string_view text);

// The parts of a recognised callback address.
struct CallbackParams {
  std::string state;
  std::optional<std::string> code;
  std::optional<std::string> error;
};

// None unless the address is the sign-in callback with a state.
std::optional<CallbackParams> parse_callback_address(std::string_view url);

}  // namespace va::account
