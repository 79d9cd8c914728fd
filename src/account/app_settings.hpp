#pragma once
// The account's own keys of the settings table, read and written one at a time under the
// application database's lock, on the blocking pool. Without an application database (start-up
// has not opened one) a read finds nothing and a write does nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

namespace va {
class AppHandle;
}

namespace va::account {

// None when absent, unreadable or without a database (the read's error is dropped).
asio::awaitable<std::optional<uint64_t>> read_app_number(AppHandle& app, std::string key);
// A failed write is ignored.
asio::awaitable<void> write_app_number(AppHandle& app, std::string key, uint64_t value);
// The empty list when absent, unreadable or without a database.
asio::awaitable<std::vector<std::string>> read_app_list(AppHandle& app, std::string key);
asio::awaitable<void> write_app_list(AppHandle& app, std::string key, std::vector<std::string> values);
// The user's language from the stored settings; "en" when they cannot be read.
asio::awaitable<std::string> user_language(AppHandle& app);

}  // namespace va::account
