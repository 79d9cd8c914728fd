#pragma once
// The map-pack download task: every six hours it fetches the pack's signed manifest, and when the
// manifest announces maps newer than those in use it downloads the pack (reusing identical files
// of the pack in use), checks every file, moves the pack into place and switches the pointer. The
// new pack is used from the next start; `maps_pack_ready` tells the windows.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "http/fetch.hpp"
#include "lib/app.hpp"

namespace va::maps_pack {

inline constexpr std::chrono::seconds kMapsPackFirstDelay{45};
inline constexpr std::chrono::seconds kMapsPackInterval{21600};
inline constexpr std::chrono::seconds kMapsPackRetryStep{900};
inline constexpr uint32_t kMapsPackRetryStepsMax = 8;
inline constexpr std::chrono::seconds kManifestTimeout{30};
inline constexpr std::chrono::seconds kPackFileTimeout{180};

struct MapsPackTaskInputs {
  std::filesystem::path maps_pack_dir;
  std::string running_version;
  std::optional<std::filesystem::path> in_use_folder;
  std::string public_key_text;
  std::shared_ptr<const HttpFetcher> fetcher;
  // The maps base address ("…/maps"), without a trailing "/".
  std::string base_url;
  // A manifest's maps must be newer than this; raised by each installation.
  uint64_t newest_maps_time = 0;
  // Sleeps on the runtime's timer when unset. Tests record the waits through it and end the task
  // by answering false.
  std::function<asio::awaitable<bool>(std::chrono::milliseconds)> wait;
};

// What a cycle that did not fail did.
enum class MapsPackOutcome { NothingNew, Installed };

// The state the task keeps between cycles.
struct MapsPackTaskState {
  uint32_t failures = 0;
  uint64_t newest_maps_time = 0;
};

// One GET with "Cache-Control: no-cache": the body, or the fetch's code, or "http_<status>".
asio::awaitable<tl::expected<std::string, std::string>> fetch_pack_file(std::string url,
                                                                        std::chrono::milliseconds timeout,
                                                                        const HttpFetcher& fetcher);

// Creates the missing parent folders and writes the file through a flushed temporary; any
// failure is "write_failed".
tl::expected<void, std::string> write_pack_file(const std::filesystem::path& path, std::string_view bytes);

// One cycle; the error code of a failed one.
asio::awaitable<tl::expected<MapsPackOutcome, std::string>> maps_pack_cycle(AppHandle& app,
                                                                            const MapsPackTaskInputs& in,
                                                                            MapsPackTaskState& state);

// The wait before the next cycle after one that failed `failures` times in a row (counted).
std::chrono::seconds maps_pack_retry_delay(uint32_t failures);

// The task body: cycles for the life of the process (or until an injected wait answers false).
asio::awaitable<void> run_maps_pack_task(AppHandle& app, MapsPackTaskInputs in);

}  // namespace va::maps_pack
