#include "maps_pack/task.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <system_error>

#include "lib/files.hpp"
#include "lib/log.hpp"
#include "lib/runtime.hpp"
#include "maps_pack/minisign.hpp"
#include "maps_pack/pack.hpp"

namespace va::maps_pack {

namespace fs = std::filesystem;

namespace {

using CycleResult = tl::expected<MapsPackOutcome, std::string>;

const std::string kWriteFailed = "write_failed";

void fsync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// Every folder of a staged pack, deepest first, so each folder's entries are on the disk before
// the pack is renamed into place.
void fsync_tree(const fs::path& root) {
  std::error_code ec;
  std::vector<fs::path> folders;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec)) folders.push_back(it->path());
  std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
    return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
  });
  for (const auto& f : folders) fsync_folder(f);
  fsync_folder(root);
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

bool same_path(const fs::path& a, const fs::path& b) { return a.lexically_normal() == b.lexically_normal(); }

// Steps 6 to 11 of a cycle, on the blocking pool: stage the files (already fetched or taken from
// the pack in use), move the pack into place, switch the pointer and clean up.
struct Staging {
  fs::path maps_pack_dir;
  std::optional<fs::path> in_use;
  std::string version;
  fs::path folder() const { return maps_pack_dir / ("tmp-" + version); }
  fs::path target() const { return maps_pack_dir / "v" / version; }
};

// The file of the pack in use at `path` when its size and SHA-256 match the entry.
std::optional<std::string> reusable_file(const std::optional<fs::path>& in_use, const std::string& path,
                                         const FileEntry& entry) {
  if (!in_use) return std::nullopt;
  std::error_code ec;
  auto size = fs::file_size(*in_use / path, ec);
  if (ec || size != entry.bytes) return std::nullopt;
  auto bytes = detail::read_regular_file(*in_use / path);
  if (!bytes || sha256_hex(*bytes) != entry.sha256) return std::nullopt;
  return bytes;
}

tl::expected<void, std::string> move_into_place(const Staging& s) {
  std::error_code ec;
  fs::path target = s.target();
  bool is_in_use = s.in_use && same_path(target, *s.in_use);
  if (fs::exists(target, ec) && !is_in_use) {
    fs::remove_all(target, ec);
    if (ec) return tl::unexpected(kWriteFailed);
  }
  if (!fs::exists(target, ec)) {
    fs::create_directories(s.maps_pack_dir / "v", ec);
    if (ec) return tl::unexpected(kWriteFailed);
    fsync_tree(s.folder());
    fs::rename(s.folder(), target, ec);
    if (ec) return tl::unexpected(kWriteFailed);
    fsync_folder(s.maps_pack_dir / "v");
  } else {
    remove_quietly(s.folder());
  }
  // The pointer changes only by this rename, so a start reads the old or the new name, never a part.
  if (!write_file_atomic(s.maps_pack_dir / "current", s.version)) return tl::unexpected(kWriteFailed);
  // Clean-up: every other pack but the one in use; staging folders of other versions stay.
  for (fs::directory_iterator it(s.maps_pack_dir / "v", ec), end; !ec && it != end; it.increment(ec)) {
    if (same_path(it->path(), target) || (s.in_use && same_path(it->path(), *s.in_use))) continue;
    remove_quietly(it->path());
  }
  return {};
}

asio::awaitable<bool> sleep_then_go_on(std::chrono::milliseconds wait) {
  co_await sleep_for(wait);
  co_return true;
}

}  // namespace

asio::awaitable<tl::expected<std::string, std::string>> fetch_pack_file(std::string url,
                                                                        std::chrono::milliseconds timeout,
                                                                        const HttpFetcher& fetcher) {
  DataRequest request;
  request.url = std::move(url);
  request.headers = {{"Cache-Control", "no-cache"}};
  request.timeout = timeout;
  auto pending = send_http_request(fetcher, std::move(request));
  FetchResult answer = co_await std::move(pending);
  if (!answer) co_return tl::unexpected(fetch_error_code(answer.error()));
  if (answer->status != 200) co_return tl::unexpected("http_" + std::to_string(answer->status));
  co_return std::move(answer->body);
}

tl::expected<void, std::string> write_pack_file(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return tl::unexpected(kWriteFailed);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return tl::unexpected(kWriteFailed);
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (w < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return tl::unexpected(kWriteFailed);
    }
    off += static_cast<size_t>(w);
  }
  bool ok = ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok) return tl::unexpected(kWriteFailed);
  return {};
}

std::chrono::seconds maps_pack_retry_delay(uint32_t failures) {
  return kMapsPackRetryStep * std::min<uint32_t>(std::max<uint32_t>(failures, 1), kMapsPackRetryStepsMax);
}

asio::awaitable<tl::expected<void, std::string>> stage_files(const MapsPackTaskInputs& in, const Manifest& manifest,
                                                             const Staging& staging) {
  for (const auto& file : manifest.files) {
    const std::string& path = file.first;
    const FileEntry& entry = file.second;
    auto take_in_use = [&] { return reusable_file(in.in_use_folder, path, entry); };
    auto take_job = run_blocking(take_in_use);
    std::optional<std::string> bytes = co_await std::move(take_job);
    if (!bytes) {
      auto file_fetch = fetch_pack_file(in.base_url + "/files/" + entry.sha256, kPackFileTimeout, *in.fetcher);
      auto fetched = co_await std::move(file_fetch);
      if (!fetched) co_return tl::unexpected(fetched.error());
      bytes = std::move(*fetched);
    }
    auto check_and_stage = [&]() -> tl::expected<void, std::string> {
      if (bytes->size() != entry.bytes || sha256_hex(*bytes) != entry.sha256) {
        remove_quietly(staging.folder());
        return tl::unexpected(std::string("hash_mismatch"));
      }
      return write_pack_file(staging.folder() / path, *bytes);
    };
    auto stage_job = run_blocking(check_and_stage);
    auto staged = co_await std::move(stage_job);
    if (!staged) co_return tl::unexpected(staged.error());
  }
  co_return tl::expected<void, std::string>{};
}

asio::awaitable<CycleResult> maps_pack_cycle(AppHandle& app, const MapsPackTaskInputs& in, MapsPackTaskState& state) {
  // 1. The manifest and its signature.
  auto manifest_fetch = fetch_pack_file(in.base_url + "/manifest.json", kManifestTimeout, *in.fetcher);
  auto manifest_bytes = co_await std::move(manifest_fetch);
  if (!manifest_bytes) co_return tl::unexpected(manifest_bytes.error());
  auto sig_fetch = fetch_pack_file(in.base_url + "/manifest.json.sig", kManifestTimeout, *in.fetcher);
  auto sig_bytes = co_await std::move(sig_fetch);
  if (!sig_bytes) co_return tl::unexpected(sig_bytes.error());

  // 2 and 3. Signature first, then the manifest's rules.
  if (!valid_utf8(*sig_bytes)) co_return tl::unexpected(std::string("signature_invalid"));
  if (auto ok = verify_minisign(*manifest_bytes, *sig_bytes, in.public_key_text); !ok)
    co_return tl::unexpected(ok.error());
  auto manifest = parse_pack_manifest(*manifest_bytes, in.running_version);
  if (!manifest) co_return tl::unexpected(manifest.error());

  // 4. Nothing newer than the maps in use.
  if (manifest->maps_time <= state.newest_maps_time) co_return MapsPackOutcome::NothingNew;

  Staging staging{in.maps_pack_dir, in.in_use_folder, manifest->version};

  // 5. Installed already (the start-up check may have failed on a file busy at the time): used
  // at the next start. Its maps time counts as the newest from now on, so later cycles do not
  // hash the whole pack again.
  auto check_installed = [&]() -> bool {
    auto name = read_current_pack_name(in.maps_pack_dir);
    return name && *name == manifest->version &&
           verify_installed_pack(staging.target(), in.public_key_text, in.running_version).has_value();
  };
  auto installed_job = run_blocking(check_installed);
  bool installed = co_await std::move(installed_job);
  if (installed) {
    state.newest_maps_time = manifest->maps_time;
    co_return MapsPackOutcome::NothingNew;
  }

  // 6. Leftovers of an earlier attempt at this version.
  auto clear_staging = [&] { remove_quietly(staging.folder()); };
  auto clear_job = run_blocking(clear_staging);
  co_await std::move(clear_job);

  // 7. Each file in path order: taken from the pack in use when identical, else fetched; checked;
  // staged.
  auto staging_files = stage_files(in, *manifest, staging);
  auto staged_all = co_await std::move(staging_files);
  if (!staged_all) co_return tl::unexpected(staged_all.error());

  // 8 to 11. The signed manifest as fetched, then into place, the pointer and the clean-up.
  auto finish = [&]() -> tl::expected<void, std::string> {
    if (auto w = write_pack_file(staging.folder() / "manifest.json", *manifest_bytes); !w) return w;
    if (auto w = write_pack_file(staging.folder() / "manifest.json.sig", *sig_bytes); !w) return w;
    return move_into_place(staging);
  };
  auto finish_job = run_blocking(finish);
  auto finished = co_await std::move(finish_job);
  if (!finished) co_return tl::unexpected(finished.error());

  // 12. Success.
  log_info("harita paketi indirildi (" + manifest->version + "); sonraki açılışta kullanılacak");
  auto verify_new = [&] {
    return verify_installed_pack(staging.target(), in.public_key_text, in.running_version).has_value();
  };
  auto verify_job = run_blocking(verify_new);
  if (co_await std::move(verify_job)) state.newest_maps_time = manifest->maps_time;
  nlohmann::ordered_json payload;
  payload["version"] = manifest->version;
  (void)app.emit("maps_pack_ready", payload);
  co_return MapsPackOutcome::Installed;
}

asio::awaitable<void> run_maps_pack_task(AppHandle& app, MapsPackTaskInputs in) {
  if (!in.wait) in.wait = sleep_then_go_on;
  MapsPackTaskState state;
  state.newest_maps_time = in.newest_maps_time;
  std::chrono::milliseconds wait = kMapsPackFirstDelay;
  for (;;) {
    auto waiting = in.wait(wait);
    if (!co_await std::move(waiting)) co_return;
    CycleResult result;
    try {
      auto cycle = maps_pack_cycle(app, in, state);
      result = co_await std::move(cycle);
    } catch (const std::exception&) {
      // Nothing thrown leaves the task: a cycle that broke off is a failed write.
      result = tl::unexpected(kWriteFailed);
    }
    if (result) {
      state.failures = 0;
      wait = kMapsPackInterval;
    } else {
      log_info("harita paketi denetlenemedi (" + result.error() + ")");
      if (state.failures != std::numeric_limits<uint32_t>::max()) ++state.failures;
      wait = maps_pack_retry_delay(state.failures);
    }
  }
}

}  // namespace va::maps_pack
