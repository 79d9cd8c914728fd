/*
 * Carries the account_export and account_profile commands. The export asks the backend's
 * account-export function with a fresh token, checks the schema version, serializes the reply and
 * writes it atomically to the checked path. The profile command refreshes the dashboard and
 * returns its view. Both publish the account state after talking to the backend, because the token
 * call may have renewed or ended the session. The operation lock covers only the backend call and
 * the serialization, not the file write.
 */
#include "account/export.hpp"

#include "account/auth.hpp"
#include "account/dashboard.hpp"
#include "lib/app.hpp"
#include "lib/files.hpp"
#include "lib/log.hpp"
#include "lib/runtime.hpp"

namespace va::account {

using json = nlohmann::json;

asio::awaitable<ApiResult<json>> request_account_export(BackendConfig backend, std::string access_token) {
  // The function takes an empty JSON object as its request body.
  auto op = call_backend_function(std::move(backend), "account-export", std::move(access_token), json::object());
  ApiResult<json> r = co_await std::move(op);
  co_return r;
}

bool export_schema_ok(const json& reply) {
  if (!reply.is_object()) return false;
  auto version = reply.find("schema_version");
  if (version == reply.end()) return false;
  // The value 1 is accepted whether the parser stored it as unsigned or signed; 1.0 or "1" fails.
  if (version->is_number_unsigned()) return version->get<uint64_t>() == 1;
  return version->is_number_integer() && version->get<int64_t>() == 1;
}

std::optional<std::string> export_document_text(const json& reply) {
  try {
    // nlohmann::json keeps object members ordered by key, so the file lists them in byte order
    // whatever order the backend sent.
    return reply.dump(2, ' ', false, json::error_handler_t::strict);
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

asio::awaitable<CommandReply> account_export(AppHandle& app, std::shared_ptr<AccountState> state, std::string path) {
  auto checked = check_json_path(path);
  // A bad path is refused before any state is read, so no account_changed is published for it.
  if (!checked) co_return command_error("invalid_path");
  // Every later failure publishes first, because the token call may already have changed the
  // session.
  auto fail = [&](std::string code) {
    publish_account_state(app, *state);
    return command_error(std::move(code));
  };
  if (!state->backend) co_return fail("backend_unconfigured");
  if (auto signed_in = require_signed_in(*state); !signed_in) co_return fail(signed_in.error());

  // Serializes this export with the other session-changing operations.
  AsyncMutex::Guard op = co_await state->operation_lock.lock();
  BackendConfig backend = *state->backend;
  TokenCall<json> call = [backend](std::string token) { return request_account_export(backend, std::move(token)); };
  auto request = call_with_fresh_token<json>(state, std::move(call));
  ApiResult<json> reply = co_await std::move(request);
  if (!reply) {
    op.release();
    co_return fail(reply.error().code);
  }
  if (!export_schema_ok(*reply)) {
    op.release();
    co_return fail("invalid_response");
  }
  log_info("hesap: hesap verisi dışa aktarıldı");
  auto text = export_document_text(*reply);
  // The lock is released before the disk write, so other account operations never wait on the
  // file.
  op.release();
  if (!text) co_return fail("invalid_response");
  publish_account_state(app, *state);

  auto job = [target = *checked, bytes = std::move(*text)]() { return write_file_atomic(target, bytes); };
  Result<void> written = co_await run_blocking(std::move(job));
  // The state was already published above, so a write failure only logs and returns its code.
  if (!written) {
    log_warn("hesap: hesap verisi dosyaya yazılamadı");
    co_return command_error("write_failed");
  }
  // A JSON null is the success reply.
  co_return nlohmann::ordered_json(nullptr);
}

asio::awaitable<CommandReply> account_profile(AppHandle& app, std::shared_ptr<AccountState> state) {
  auto refresh = refresh_dashboard(state);
  ApiResult<DashboardReply> reply = co_await std::move(refresh);
  // The refresh may have renewed the tokens or ended the session.
  publish_account_state(app, *state);
  if (!reply) co_return command_error(reply.error().code);
  co_return reply->first.to_json();
}

}  // namespace va::account
