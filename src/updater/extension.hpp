#pragma once
// The updater extension's four operations on Linux: build a checker for the static release feed,
// check the feed for a newer release, download the release's package and check its minisign
// signature, and install a held package by replacing the program's executable in place.
//
// The feed is our own document at "<updates base>/stable/latest.json":
//   {"version": "1.2.0", "notes": "…" (optional),
//    "packages": {"linux-x86_64": {"url": "https://…", "signature": "<Base64 of a .minisig file>"}}}
// The feed itself is not signed, so the signature's trusted comment must name the feed's version
// and the platform entry the package was taken from ("version:1.2.0 platform:linux-x86_64", made
// with `minisign -S -t`): an older signed package cannot pose as a new one, nor a package built
// for another machine as this machine's.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "http/fetch.hpp"
#include "lib/shell_api.hpp"

namespace va::updater {

// The package download may take long on a slow line; the feed keeps the client's own limits.
inline constexpr std::chrono::seconds kPackageTimeout{600};

// The feed's entry for this machine.
#if defined(__aarch64__)
inline constexpr const char* kPlatformKey = "linux-aarch64";
#else
inline constexpr const char* kPlatformKey = "linux-x86_64";
#endif

// What a check hands on: everything needed to download, verify and install the release.
struct UpdateHandle {
  std::string version;
  std::optional<std::string> notes;
  std::string package_url;
  std::string signature;  // Base64 of the signature file
  std::string public_key;
  HeaderList headers;  // the check's request headers, among them "user-agent"
};

// The checker the task builds for one cycle from the extension's registered settings.
struct UpdateChecker {
  std::string endpoint;
  std::string public_key;
  HeaderList headers;
  std::string current_version;
  std::shared_ptr<const HttpFetcher> fetcher;
};

// The settings with the endpoint list replaced by `feed_url` and the header "user-agent" set.
// "config" when there are no settings, the key is not a minisign public key, the endpoint is not
// an absolute http(s) address or the user-agent value holds control characters.
tl::expected<UpdateChecker, std::string> build_update_checker(const UpdaterSettings* settings,
                                                              std::string feed_url, std::string user_agent,
                                                              std::string current_version,
                                                              std::shared_ptr<const HttpFetcher> fetcher);

// Whether the text parses as an absolute http or https address.
bool parses_as_url(const std::string& text);

// A release newer than the running one, none when the feed offers nothing newer, or a failure
// (the caller reports every failure as "check_failed"; the code says why, for tests).
asio::awaitable<tl::expected<std::optional<UpdateHandle>, std::string>> check_for_update(const UpdateChecker& checker);

// The package bytes, checked against the signature and the trusted version; any failure is
// "download_failed".
asio::awaitable<tl::expected<std::string, std::string>> download_update(const UpdateChecker& checker,
                                                                        const UpdateHandle& update);

// The minisign check of the package together with the version and the platform key its trusted
// comment names.
tl::expected<void, std::string> verify_update_package(const UpdateHandle& update, std::string_view bytes);

// Whether the bytes begin with the ELF header of a program this machine runs: the magic, the
// running program's class, byte order and machine, the OS/ABI System V or GNU/Linux, and the type
// executable or shared object.
bool elf_fits_this_machine(std::string_view bytes);

// How long a new build may take to answer "--version" before it counts as one that does not start.
inline constexpr std::chrono::seconds kVersionAnswerLimit{10};

// Runs `program --version` as a child process (standard input and output on /dev/null, no display
// and none of the program's own values in its environment, no descriptor of this process but the
// standard three) and waits at most `limit` for it; true only when it ended by itself with exit
// code 0. Once it has ended, or at the limit, its process group is killed, so nothing it started
// outlives the trial, and it is reaped.
bool program_answers_version(const std::filesystem::path& program, std::chrono::milliseconds limit);

// Checks the bytes again and that they are a program for this machine, then writes them beside
// `executable` (mode 0755, flushed to the disk), runs that file once with "--version", keeps the
// old program as `kept_copy_path` (a hard link, else a copy with its mode), renames the new one
// over it and flushes the folder. Any failure is "install_failed" and leaves the executable as it
// was, with nothing new beside it.
tl::expected<void, std::string> install_update(const UpdateHandle& update, std::string_view bytes,
                                               const std::filesystem::path& executable);

// ".<name>.previous" beside the executable: the program an installation replaced, kept until the
// new one has started.
std::filesystem::path kept_copy_path(const std::filesystem::path& executable);

// Puts the kept program back in the executable's place; false when there is none or the rename
// fails.
bool restore_kept_copy(const std::filesystem::path& executable);

// Removes the kept program once the new one has shown that it starts; nothing when there is none.
void remove_kept_copy(const std::filesystem::path& executable);

// Seams for the tests: the time a new build gets to answer, and the hard link that keeps the old
// program (a file system without hard links, or one that refuses them, is one the tests cannot
// make for themselves).
namespace detail {
extern std::chrono::milliseconds version_answer_limit;
extern int (*make_hard_link)(const char* existing, const char* new_name);
}  // namespace detail

}  // namespace va::updater
