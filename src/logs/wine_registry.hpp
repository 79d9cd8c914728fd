#pragma once
// The game runs under Wine or Proton here, so the registry values that tell where it is
// installed live in a Wine prefix's registry files: system.reg for the local machine and user.reg
// for the current user. This is a small reader of those files (text, one key per "[…]" section,
// values as "name"=…), enough to read string values.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace va {

enum class RegistryHive { LocalMachine, CurrentUser };

// The string value `value` of `key` (backslash-separated, compared without regard to ASCII letter
// case, as the registry does) in the prefix's registry file of the hive. Only plain string values
// count. Nothing when the file, key or value is missing, the value is of another type, or its text
// is not valid Unicode; the text ends at its first NUL.
std::optional<std::string> read_registry_string(const std::filesystem::path& prefix, RegistryHive hive,
                                                std::string_view key, std::string_view value);

// The same over the text of one registry file.
std::optional<std::string> find_registry_string(std::string_view file_text, std::string_view key,
                                                std::string_view value);

// Turns a Windows path from inside a prefix ("C:\Games\…", "z:/home/…") into the path of the
// same folder here, through the prefix's drive links (dosdevices). A path that is already a
// Linux path stays as it is; anything else (network paths, relative paths) gives nothing.
std::optional<std::filesystem::path> wine_path_to_unix(const std::filesystem::path& prefix, std::string_view windows_path);

}  // namespace va
