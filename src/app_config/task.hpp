#pragma once
// The remote-configuration task: fetches the makers' configuration rows from the hosted backend,
// keeps the accepted document as the cached copy and applies it; every six hours when all is
// well, with a growing, randomised retry delay while it fails. It runs for the life of the process.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "http/fetch.hpp"
#include "lib/app.hpp"

namespace va {

inline constexpr std::string_view kRemoteConfigPath = "/rest/v1/app_config?select=key,value";
inline constexpr size_t kRemoteConfigBodyLimit = 262144;
inline constexpr std::chrono::milliseconds kRemoteConfigInterval{21'600'000};

struct RemoteConfigTaskOptions {
  std::string base_url;
  std::string publishable_key;
  std::string running_version;
  // r in [0, 1) for the retry delay; the operating system's random source when unset.
  std::function<double()> random_unit;
  // Sleeps for the given time on the runtime's timer when unset. Tests record the waits through
  // it and end the task by answering false.
  std::function<asio::awaitable<bool>(std::chrono::milliseconds)> wait;
};

// The base address without its trailing "/"s, followed by the rows query.
std::string remote_config_url(std::string_view base_url);

// Eight bytes of the operating system's random source as a number in [0, 1).
double os_random_unit();

// The wait before the next cycle after `failures` failed cycles in a row.
uint64_t remote_config_retry_delay_ms(uint32_t failures, double r);

// One cycle: fetch, check, cache, parse and apply. Nothing on success, else the error text
// ("http_304", "invalid_response", or the fetch's own code).
asio::awaitable<std::optional<std::string>> remote_config_cycle(AppHandle& app, const HttpFetcher& fetcher,
                                                                const RemoteConfigTaskOptions& options);

// Runs cycles until the process ends (or an injected wait answers false).
asio::awaitable<void> run_remote_config_task(AppHandle& app, std::shared_ptr<const HttpFetcher> fetcher,
                                             RemoteConfigTaskOptions options);

}  // namespace va
