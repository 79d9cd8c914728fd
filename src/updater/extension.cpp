#include "updater/extension.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <elf.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/own_environment.hpp"
#include "lib/version.hpp"
#include "maps_pack/minisign.hpp"

namespace va::updater {

namespace fs = std::filesystem;

namespace detail {
std::chrono::milliseconds version_answer_limit = kVersionAnswerLimit;
int (*make_hard_link)(const char* existing, const char* new_name) = ::link;
}  // namespace detail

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
  // Linux loads a program of any OS/ABI; one made for another system would start here and fail.
  if (bytes[EI_OSABI] != ELFOSABI_SYSV && bytes[EI_OSABI] != ELFOSABI_GNU) return false;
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

bool program_answers_version(const fs::path& program, std::chrono::milliseconds limit) {
  // The child gets the user's environment (without the values this program set for itself) and
  // no display, so a build that would open a window for "--version" fails instead of showing one.
  std::vector<char*> envp;
  for (char** e = environ; e && *e; ++e) {
    std::string_view var(*e);
    if (var.starts_with("DISPLAY=") || var.starts_with("WAYLAND_DISPLAY=") || is_own_environment_entry(var)) continue;
    envp.push_back(*e);
  }
  envp.push_back(nullptr);
  std::string path = program.string();
  std::string flag = "--version";
  char* argv[] = {path.data(), flag.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return false;
  }
  // Descriptors other threads open without close-on-exec never reach the child.
  (void)posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  (void)posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  (void)posix_spawn_file_actions_adddup2(&actions, 1, 2);
  (void)posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // No signal blocked or ignored by this process carries over; a process group of its own lets
  // the time limit end whatever the child started as well.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  (void)posix_spawnattr_setsigmask(&attr, &none);
  (void)posix_spawnattr_setsigdefault(&attr, &all);
  (void)posix_spawnattr_setpgroup(&attr, 0);
  (void)posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, envp.data());
  // Another thread's child may still hold the new file open for writing for the moment between
  // its fork and its exec; the file is busy for that moment only.
  for (int tries = 0; spawned == ETXTBSY && tries < 5; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    spawned = posix_spawn(&pid, path.c_str(), &actions, &attr, argv, envp.data());
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;

  // The child is waited for without being reaped, so its process id, which is also its group's,
  // cannot be taken by another process before the group has been killed.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool answered = false;
  for (;;) {
    siginfo_t info{};
    int got = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;  // reaped elsewhere: its id may name another process by now
    if (info.si_pid == pid) {
      answered = info.si_code == CLD_EXITED && info.si_status == 0;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Whether it answered, failed or ran out of time, nothing it started outlives the trial: a
  // build that leaves a process behind would otherwise keep it running with no limit.
  (void)::kill(-pid, SIGKILL);
  (void)::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return answered;
}

namespace {

// Whether `file` is the very file this process was started from (its device and inode, which
// /proc/self/exe still reaches when the name has been taken by another file since).
bool is_running_program(const fs::path& file) {
  struct stat a {}, b {};
  return ::stat(file.c_str(), &a) == 0 && ::stat("/proc/self/exe", &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// A copy of `from` named `to`, with the mode `from` has: written under a name of its own, flushed
// and then renamed, so `to` is either the whole copy or untouched.
bool copy_with_mode(const fs::path& from, const fs::path& to) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return false;
  }
  fs::path part = to.string() + ".part";
  (void)::unlink(part.c_str());
  int out = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    ::close(in);
    return false;
  }
  bool ok = true;
  std::vector<char> buf(1 << 16);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (!write_all(out, std::string_view(buf.data(), static_cast<size_t>(n)))) {
      ok = false;
      break;
    }
  }
  ::close(in);
  ok = ok && ::fchmod(out, st.st_mode & 07777) == 0 && ::fsync(out) == 0;
  ok = ::close(out) == 0 && ok;
  if (ok && ::rename(part.c_str(), to.c_str()) == 0) return true;
  (void)::unlink(part.c_str());
  return false;
}

}  // namespace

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
  // A signed build for this machine can still die at once (a shared library or a C library this
  // system lacks): it takes the old program's place only once it has started and answered.
  ok = ok && program_answers_version(temp, detail::version_answer_limit);
  // The old program stays beside the new one until the new one has started.
  //
  // An existing kept copy is replaced only when the executable is the very file this process runs.
  // After a restore that failed, the executable is the new build that did not start and the kept
  // copy is the program this process came from, the only good one left: a retry keeps it and puts
  // the package over the broken file. Any other file in the executable's place is not known to
  // start either, so an existing kept copy stays then too; without one, that file is kept.
  fs::path kept = kept_copy_path(executable);
  bool made_kept = false;
  if (ok) {
    struct stat st {};
    bool have_kept = ::lstat(kept.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (!have_kept || is_running_program(executable)) {
      (void)::unlink(kept.c_str());
      // A second name for the same file keeps its mode and owner. Where the file system has no
      // hard links, or refuses one to a file the user does not own (fs.protected_hardlinks), a
      // copy with its mode does the same work.
      ok = detail::make_hard_link(executable.c_str(), kept.c_str()) == 0 || copy_with_mode(executable, kept);
      made_kept = ok;
    }
  }
  if (ok && ::rename(temp.c_str(), executable.c_str()) != 0) {
    if (made_kept) (void)::unlink(kept.c_str());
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
