/*
 * Reads and writes single account values in the application database's settings. Each function
 * looks up the database in the app registry and returns a default at once when there is none.
 * Otherwise it hands run_blocking a job that holds the database mutex for the one read or write,
 * and the coroutine resumes with the job's result.
 */
#include "account/app_settings.hpp"

#include <memory>
#include <mutex>

#include "lib/app.hpp"
#include "lib/runtime.hpp"
#include "settings/store.hpp"

namespace va::account {

asio::awaitable<std::optional<uint64_t>> read_app_number(AppHandle& app, std::string key) {
  auto db = app.registry().try_get<AppDb>();
  if (!db) co_return std::nullopt;
  auto job = [db, key = std::move(key)]() -> std::optional<uint64_t> {
    std::lock_guard lk(db->mu);
    auto v = read_setting_number(db->conn, key);
    // The read's outer result wraps an optional value; an error and an absent key both become
    // nullopt.
    return v ? *v : std::nullopt;
  };
  std::optional<uint64_t> out = co_await run_blocking(std::move(job));
  co_return out;
}

asio::awaitable<void> write_app_number(AppHandle& app, std::string key, uint64_t value) {
  auto db = app.registry().try_get<AppDb>();
  if (!db) co_return;
  // The write's result is discarded, so callers cannot learn whether the value was stored.
  auto job = [db, key = std::move(key), value]() {
    std::lock_guard lk(db->mu);
    (void)write_setting_number(db->conn, key, value);
  };
  co_await run_blocking(std::move(job));
}

asio::awaitable<std::vector<std::string>> read_app_list(AppHandle& app, std::string key) {
  auto db = app.registry().try_get<AppDb>();
  if (!db) co_return std::vector<std::string>{};
  auto job = [db, key = std::move(key)]() -> std::vector<std::string> {
    std::lock_guard lk(db->mu);
    auto v = read_setting_json(db->conn, key);
    return v ? *v : std::vector<std::string>{};
  };
  std::vector<std::string> out = co_await run_blocking(std::move(job));
  co_return out;
}

asio::awaitable<void> write_app_list(AppHandle& app, std::string key, std::vector<std::string> values) {
  auto db = app.registry().try_get<AppDb>();
  if (!db) co_return;
  auto job = [db, key = std::move(key), values = std::move(values)]() {
    std::lock_guard lk(db->mu);
    (void)write_setting_json(db->conn, key, values);
  };
  co_await run_blocking(std::move(job));
}

asio::awaitable<std::string> user_language(AppHandle& app) {
  auto db = app.registry().try_get<AppDb>();
  if (!db) co_return std::string("en");
  auto job = [db]() -> std::string {
    std::lock_guard lk(db->mu);
    // The whole settings record is loaded only to read its language field.
    auto settings = load_settings(db->conn);
    return settings ? settings->language : std::string("en");
  };
  std::string out = co_await run_blocking(std::move(job));
  co_return out;
}

}  // namespace va::account
