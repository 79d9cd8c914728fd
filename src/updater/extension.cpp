#include "updater/extension.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <elf.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <nlohmann/json.hpp>

#include "lib/version.hpp"
#include "maps_pack/minisign.hpp"

namespace va::updater {

namespace fs = std::filesystem;

namespace {

const std::string kConfig = "config";
const std::string kDownloadFailed = "download_failed";
const std::string kInstallFailed = "install_failed";

bool has_control_chars(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// Whether the white-space separated words of the trusted comment include `want`.
bool comment_has_word(std::string_view comment, const std::string& want) {
  size_t i = 0;
  while (i < comment.size()) {
    while (i < comment.size() && (comment[i] == ' ' || comment[i] == '\t')) ++i;
    size_t j = i;
    while (j < comment.size() && comment[j] != ' ' && comment[j] != '\t') ++j;
    if (j > i && comment.substr(i, j - i) == want) return true;
    i = j;
  }
  return false;
}

void fsync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

bool parses_as_url(const std::string& text) {
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK;
  if (ok) {
    char* scheme = nullptr;
    ok = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme &&
         (std::string_view(scheme) == "https" || std::string_view(scheme) == "http");
    curl_free(scheme);
  }
  curl_url_cleanup(u);
  return ok;
}

tl::expected<UpdateChecker, std::string> build_update_checker(const UpdaterSettings* settings,
                                                              std::string feed_url, std::string user_agent,
                                                              std::string current_version,
                                                              std::shared_ptr<const HttpFetcher> fetcher) {
  if (!settings || !fetcher) return tl::unexpected(kConfig);
  if (!valid_minisign_public_key(settings->public_key)) return tl::unexpected(kConfig);
  if (!parses_as_url(feed_url)) return tl::unexpected(kConfig);
  if (user_agent.empty() || has_control_chars(user_agent)) return tl::unexpected(kConfig);
  UpdateChecker c;
  c.endpoint = std::move(feed_url);
  c.public_key = settings->public_key;
  c.headers = {{"user-agent", std::move(user_agent)}};
  c.current_version = std::move(current_version);
  c.fetcher = std::move(fetcher);
  return c;
}

asio::awaitable<tl::expected<std::optional<UpdateHandle>, std::string>> check_for_update(const UpdateChecker& checker) {
  using Out = tl::expected<std::optional<UpdateHandle>, std::string>;
  DataRequest request;
  request.url = checker.endpoint;
  request.headers = checker.headers;
  request.headers.emplace_back("Accept", "application/json");
  auto pending = send_http_request(*checker.fetcher, std::move(request));
  FetchResult answer = co_await std::move(pending);
  if (!answer) co_return Out(tl::unexpect, fetch_error_code(answer.error()));
  if (answer->status != 200) co_return Out(tl::unexpect, "http_" + std::to_string(answer->status));

  nlohmann::json feed = nlohmann::json::parse(answer->body, nullptr, false);
  if (feed.is_discarded() || !feed.is_object()) co_return Out(tl::unexpect, "feed_invalid");
  auto version = feed.find("version");
  if (version == feed.end() || !version->is_string() || !parse_version(version->get<std::string>()))
    co_return Out(tl::unexpect, "feed_invalid");
  std::optional<std::string> notes;
  if (auto n = feed.find("notes"); n != feed.end() && !n->is_null()) {
    if (!n->is_string()) co_return Out(tl::unexpect, "feed_invalid");
    notes = n->get<std::string>();
  }
  // Nothing newer: the platform entry does not matter then.
  if (!compare_versions(checker.current_version, version->get<std::string>())) co_return Out(std::nullopt);

  auto packages = feed.find("packages");
  if (packages == feed.end() || !packages->is_object()) co_return Out(tl::unexpect, "feed_invalid");
  auto entry = packages->find(kPlatformKey);
  if (entry == packages->end() || !entry->is_object()) co_return Out(tl::unexpect, "no_package");
  auto url = entry->find("url");
  auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string() || signature == entry->end() || !signature->is_string())
    co_return Out(tl::unexpect, "feed_invalid");

  UpdateHandle h;
  h.version = version->get<std::string>();
  h.notes = std::move(notes);
  h.package_url = url->get<std::string>();
  h.signature = signature->get<std::string>();
  h.public_key = checker.public_key;
  h.headers = checker.headers;
  co_return Out(std::move(h));
}

asio::awaitable<tl::expected<std::string, std::string>> download_update(const UpdateChecker& checker,
                                                                        const UpdateHandle& update) {
  using Out = tl::expected<std::string, std::string>;
  if (!parses_as_url(update.package_url)) co_return Out(tl::unexpect, kDownloadFailed);
  DataRequest request;
  request.url = update.package_url;
  request.headers = update.headers;
  request.headers.emplace_back("Accept", "application/octet-stream");
  request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kPackageTimeout);
  auto pending = send_http_request(*checker.fetcher, std::move(request));
  FetchResult answer = co_await std::move(pending);
  if (!answer || answer->status < 200 || answer->status > 299) co_return Out(tl::unexpect, kDownloadFailed);
  if (!verify_update_package(update, answer->body)) co_return Out(tl::unexpect, kDownloadFailed);
  co_return Out(std::move(answer->body));
}

tl::expected<void, std::string> verify_update_package(const UpdateHandle& update, std::string_view bytes) {
  auto comment = verify_minisign_comment(bytes, update.signature, update.public_key);
  if (!comment) return tl::unexpected(comment.error());
  if (!comment_has_word(*comment, "version:" + update.version)) return tl::unexpected(std::string("wrong_version"));
  if (!comment_has_word(*comment, std::string("platform:") + kPlatformKey))
    return tl::unexpected(std::string("wrong_platform"));
  return {};
}

bool elf_fits_this_machine(std::string_view bytes) {
  // The running program's own header says what this machine runs: class, byte order, machine.
  std::string own(sizeof(Elf64_Ehdr), '\0');
  int fd = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t got = ::read(fd, own.data(), own.size());
  ::close(fd);
  if (got < EI_NIDENT + 4 || own.compare(0, SELFMAG, ELFMAG) != 0) return false;
  if (bytes.size() < sizeof(Elf64_Ehdr) || bytes.compare(0, SELFMAG, ELFMAG) != 0) return false;
  for (int i : {EI_CLASS, EI_DATA})
    if (bytes[i] != own[i]) return false;
  if (bytes[EI_CLASS] != ELFCLASS32 && bytes[EI_CLASS] != ELFCLASS64) return false;
  // e_type and e_machine sit at the same offsets in both classes, in the file's byte order,
  // which is the running program's and so this machine's.
  uint16_t type = 0, machine = 0, own_machine = 0;
  std::memcpy(&type, bytes.data() + offsetof(Elf64_Ehdr, e_type), 2);
  std::memcpy(&machine, bytes.data() + offsetof(Elf64_Ehdr, e_machine), 2);
  std::memcpy(&own_machine, own.data() + offsetof(Elf64_Ehdr, e_machine), 2);
  return machine == own_machine && (type == ET_EXEC || type == ET_DYN);
}

fs::path kept_copy_path(const fs::path& executable) {
  return executable.parent_path() / ("." + executable.filename().string() + ".previous");
}

bool restore_kept_copy(const fs::path& executable) {
  fs::path kept = kept_copy_path(executable);
  struct stat st {};
  if (::lstat(kept.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (::rename(kept.c_str(), executable.c_str()) != 0) return false;
  fsync_folder(executable.parent_path());
  return true;
}

void remove_kept_copy(const fs::path& executable) {
  fs::path kept = kept_copy_path(executable);
  struct stat st {};
  if (::lstat(kept.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (::unlink(kept.c_str()) == 0) fsync_folder(executable.parent_path());
}

tl::expected<void, std::string> install_update(const UpdateHandle& update, std::string_view bytes,
                                               const fs::path& executable) {
  if (!verify_update_package(update, bytes)) return tl::unexpected(kInstallFailed);
  // A signed file that this machine cannot run would leave no program that starts.
  if (!elf_fits_this_machine(bytes)) return tl::unexpected(kInstallFailed);
  fs::path folder = executable.parent_path();
  fs::path temp = folder / ("." + executable.filename().string() + ".update");
  // A leftover of an installation that broke off goes first; anything but a plain file in its
  // place makes the exclusive create below fail.
  (void)::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
  if (fd < 0) return tl::unexpected(kInstallFailed);
  bool ok = write_all(fd, bytes) && ::fchmod(fd, 0755) == 0 && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  // The old program stays beside the new one until the new one has started: a second name for
  // the same file, so its mode and owner are the ones it had.
  fs::path kept = kept_copy_path(executable);
  if (ok) {
    (void)::unlink(kept.c_str());
    ok = ::link(executable.c_str(), kept.c_str()) == 0;
  }
  if (ok && ::rename(temp.c_str(), executable.c_str()) != 0) {
    (void)::unlink(kept.c_str());
    ok = false;
  }
  if (!ok) {
    (void)::unlink(temp.c_str());
    return tl::unexpected(kInstallFailed);
  }
  fsync_folder(folder);
  return {};
}

}  // namespace va::updater
