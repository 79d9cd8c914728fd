#pragma once
// Version texts ordered by semantic-versioning precedence. Build metadata after "+" is ignored.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace va {

struct VersionNumber {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // empty for a release
  bool operator==(const VersionNumber&) const = default;
};

// None when the text is not MAJOR.MINOR.PATCH[-PRE][+BUILD]; the text is not trimmed here.
std::optional<VersionNumber> parse_version(std::string_view text);

// True when both texts (trimmed) are versions and `a` is older than `b`; false otherwise,
// including when either does not parse.
bool compare_versions(std::string_view a, std::string_view b);

}  // namespace va
