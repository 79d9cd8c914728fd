#pragma once
// Unicode helpers the account's checks need: decoding UTF-8 into code points, the White_Space
// property, and trimming it from both ends of a text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace va::account {

// The code points of a UTF-8 text; none when the bytes are not well-formed UTF-8.
std::optional<std::vector<char32_t>> decode_utf8(std::string_view text);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// The text without White_Space characters at either end (a text that is not UTF-8 is trimmed of
// ASCII white space only).
std::string trim_unicode_space(std::string_view text);

// The number of code points of a UTF-8 text; none when it is not UTF-8.
std::optional<size_t> count_code_points(std::string_view text);

}  // namespace va::account
