#pragma once
// Saving everything the account backend holds about the user to a JSON file the user chose.
#include <memory>
#include <string>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "account/api.hpp"
#include "account/state.hpp"
#include "lib/commands.hpp"

namespace va {
class AppHandle;
}

namespace va::account {

asio::awaitable<ApiResult<nlohmann::json>> request_account_export(BackendConfig backend, std::string access_token);

// Whether the reply is an object whose schema_version is the integer 1.
bool export_schema_ok(const nlohmann::json& reply);

// The export document as written: two blanks per level, object keys in ascending byte order,
// non-ASCII characters as they are, no line feed at the end; none when it cannot be written.
std::optional<std::string> export_document_text(const nlohmann::json& reply);

// The body of account_export: null when the file was written, else an error code.
asio::awaitable<CommandReply> account_export(AppHandle& app, std::shared_ptr<AccountState> state, std::string path);

// The body of account_profile: the ProfileView, or the refresh's error code.
asio::awaitable<CommandReply> account_profile(AppHandle& app, std::shared_ptr<AccountState> state);

}  // namespace va::account
