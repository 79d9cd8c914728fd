#pragma once
// The remote configuration document: the makers' configuration rows, as the hosted backend answers
// them ([{key, value}, …]), turned into one record. Reading never fails: a row that breaks its key's
// rules is skipped or clears its field, and a document that is not an array gives the default record.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace va {

// At most this many feature flags are kept (the ones whose names sort first).
inline constexpr size_t kMaxRemoteFlags = 64;
// Announcement texts are cut to this many characters (code points) after cleaning.
inline constexpr size_t kMaxAnnouncementChars = 500;
// Relay addresses longer than this (after trimming) are refused.
inline constexpr size_t kMaxRelayUrlBytes = 512;

struct RemoteConfig {
  // Language code ("en", "tr", "ru") to cleaned text; present only with at least one text.
  std::optional<std::map<std::string, std::string>> announcement;
  // Trimmed, always a valid version text.
  std::optional<std::string> min_supported_version;
  // Normalised https base address of a data relay, always ending with "/".
  std::optional<std::string> relay_url;
  std::map<std::string, bool> flags;
  // Only the accepted kill-switch names that are active for the running version.
  std::set<std::string> kill_switches;

  bool operator==(const RemoteConfig&) const = default;
};

// The record for `document` (any JSON value); `running_version` decides `until_version` limits.
RemoteConfig parse_remote_config(const nlohmann::json& document, std::string_view running_version);

// The name when the kill-switch entry `value` makes switch `name` active for the running version.
std::optional<std::string> parse_kill_switch(std::string_view running_version, std::string_view name,
                                             const nlohmann::json& value);

// The path without its trailing "manifest.json" (the path is expected to end with it).
std::string strip_manifest_name(std::string_view path);

// The normalised https address for `text` (already trimmed), or none when it is not an absolute
// https address with a host and without credentials. Query and fragment are dropped, a trailing "/manifest.json" loses its file name and
// the result always ends with "/".
std::optional<std::string> normalise_relay_url(std::string_view text);

// An announcement text cleaned for display: control characters become blanks, runs of white space
// become one blank (none at either end), and at most 500 characters remain.
std::string clean_announcement_text(std::string_view text);

}  // namespace va
