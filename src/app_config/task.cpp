/*
 * Fetches the remote configuration rows, checks them, stores them as the cached setting and
 * applies them, in a loop that ends only when the wait answers false. run_remote_config_task
 * awaits one remote_config_cycle per pass. An empty result means success and picks the fixed
 * interval. An error word raises the failure count that feeds the backoff delay. The cache write
 * is awaited through run_blocking before the document is applied, and a failed write only logs a
 * warning.
 */
#include "app_config/task.hpp"

#include <sodium.h>

#include <limits>
#include <mutex>

#include "app_config/remote_config.hpp"
#include "app_config/state.hpp"
#include "data/source_health.hpp"
#include "lib/log.hpp"
#include "lib/runtime.hpp"
#include "settings/store.hpp"
#include "state/worker.hpp"

namespace va {

std::string remote_config_url(std::string_view base_url) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  return std::string(base_url) + std::string(kRemoteConfigPath);
}

double os_random_unit() {
  static const bool ready = sodium_init() >= 0;
  (void)ready;
  uint64_t bits = 0;
  randombytes_buf(&bits, sizeof bits);
  // The top 53 of the 64 random bits fill a double's mantissa exactly, and scaling by 2^-53 maps
  // them into [0, 1). All ones gives (2^53 − 1)/2^53, just under 1.
  return static_cast<double>(bits >> 11) * 0x1.0p-53;
}

uint64_t remote_config_retry_delay_ms(uint32_t failures, double r) { return backoff_delay_ms(failures, r); }

namespace {

// Writes the accepted document back as compact text (members in byte order, as the reader holds
// them) under the application database's lock. False when the text or the statement fails.
bool write_cached_copy(AppHandle& app, const nlohmann::json& doc) {
  auto state = app.registry().try_get<AppState>();
  // With no state or no database there is nothing to write, which counts as success so the cycle
  // logs no warning.
  if (!state || !state->db) return true;
  try {
    // The text is produced before the lock is taken, so the lock covers only the statement; an
    // exception from dumping or writing becomes false below.
    std::string text = doc.dump();
    std::lock_guard lk(state->db->mu);
    return static_cast<bool>(write_setting_text(state->db->conn, kRemoteConfigCacheKey, text));
  } catch (const std::exception&) {
    return false;
  }
}

asio::awaitable<bool> sleep_then_go_on(std::chrono::milliseconds wait) {
  co_await sleep_for(wait);
  co_return true;
}

}  // namespace

asio::awaitable<std::optional<std::string>> remote_config_cycle(AppHandle& app, const HttpFetcher& fetcher,
                                                                const RemoteConfigTaskOptions& options) {
  DataRequest request;
  request.url = remote_config_url(options.base_url);
  request.headers = {{"apikey", options.publishable_key}, {"Accept", "application/json"}};
  auto pending = send_http_request(fetcher, std::move(request));
  FetchResult answer = co_await std::move(pending);
  if (!answer) co_return fetch_error_code(answer.error());
  // Any status but 200, 304 included, fails with its number, for example "http_503".
  if (answer->status != 200) co_return "http_" + std::to_string(answer->status);
  if (answer->body.size() > kRemoteConfigBodyLimit) co_return std::string("invalid_response");

  // A byte-order mark, text that is not JSON, a top level other than an array and nesting the
  // cache writer could not walk safely are all an unusable answer.
  const std::string& body = answer->body;
  bool bom = body.size() >= 3 && body.compare(0, 3, "\xEF\xBB\xBF") == 0;
  nlohmann::json doc = bom ? nlohmann::json(nlohmann::json::value_t::discarded)
                           : nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_array() || json_too_deep(doc)) co_return std::string("invalid_response");

  // The lambda holds references into the coroutine's own frame, which stays alive across the await
  // below.
  auto write = [&app, &doc] { return write_cached_copy(app, doc); };
  bool cached = co_await run_blocking(write);
  if (!cached) log_warn("uzak yapılandırma önbelleğe yazılamadı");

  // The document is applied even when the cache write failed, so the cached copy and the live
  // configuration can differ until a later cycle writes again.
  apply_remote_config(app, parse_remote_config(doc, options.running_version));
  co_return std::nullopt;
}

asio::awaitable<void> run_remote_config_task(AppHandle& app, std::shared_ptr<const HttpFetcher> fetcher,
                                             RemoteConfigTaskOptions options) {
  if (!options.random_unit) options.random_unit = os_random_unit;
  if (!options.wait) options.wait = sleep_then_go_on;
  uint32_t failures = 0;
  std::optional<std::string> last_error;
  for (;;) {
    std::optional<std::string> error;
    try {
      auto cycle = remote_config_cycle(app, *fetcher, options);
      error = co_await std::move(cycle);
    } catch (const std::exception&) {
      // Nothing thrown leaves the task: a cycle that broke off counts as an unusable answer.
      error = "invalid_response";
    }
    std::chrono::milliseconds wait;
    if (!error) {
      failures = 0;
      last_error.reset();
      wait = kRemoteConfigInterval;
    } else {
      // The count stops at its maximum instead of wrapping to 0, which would restart the backoff
      // at the shortest delay.
      if (failures != std::numeric_limits<uint32_t>::max()) ++failures;
      // Only a change of error is logged: "http_503" three times in a row logs once, and a success
      // clears last_error so the next failure logs again.
      if (!last_error || *last_error != *error) {
        log_info("uzak yapılandırma alınamadı (" + *error + ")");
        last_error = *error;
      }
      wait = std::chrono::milliseconds(remote_config_retry_delay_ms(failures, options.random_unit()));
    }
    auto waiting = options.wait(wait);
    if (!co_await std::move(waiting)) co_return;
  }
}

}  // namespace va
