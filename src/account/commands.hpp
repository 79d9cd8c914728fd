#pragma once
// The account's commands: status, browser and e-mail sign-in, sign-out, the account page,
// re-authentication and deletion. All but account_open_panel are tasks on the shared runtime that
// answer through their resolver; they find the one AccountState in the registry.
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "account/api.hpp"
#include "account/auth.hpp"
#include "lib/commands.hpp"

namespace va {
class AppHandle;
}

namespace va::account {

void register_account_commands(CommandTable& table);

// Opens an address with the system's browser; "browser_open_failed" (with a WARN line, never the
// opener's own text) when it cannot.
tl::expected<void, std::string> open_in_browser(AppHandle& app, const std::string& url);

// The product site's account page in the language of `lang` ("tr" and "ru"; the default page for
// anything else), opened in the browser.
tl::expected<void, std::string> open_account_page(AppHandle& app, const std::optional<std::string>& lang);

// The e-mailed sign-in code: its request and its check.
asio::awaitable<ApiResult<void>> send_email_code(BackendConfig backend, std::string email,
                                                 std::optional<std::string> locale);
asio::awaitable<ApiResult<Session>> verify_email_code(BackendConfig backend, std::string email, std::string code,
                                                      int64_t now_s);

// The reply of the account-delete function.
struct DeleteResponse {
  std::string status;  // "deleted" or "pending"
  std::optional<std::string> delete_after;
};
std::optional<DeleteResponse> parse_delete_response(std::string_view body);

}  // namespace va::account
