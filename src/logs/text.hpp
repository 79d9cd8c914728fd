#pragma once
// Small text helpers shared by the game-log readers.
#include <string>
#include <string_view>

namespace va {

// Appends `bytes` to `out` as UTF-8 text, each invalid sequence replaced by U+FFFD (the maximal
// invalid prefix counts as one sequence). Plain ASCII is copied in blocks.
void append_utf8_lossy(std::string& out, std::string_view bytes);
inline std::string utf8_lossy(std::string_view bytes) {
  std::string s;
  append_utf8_lossy(s, bytes);
  return s;
}
// Whether `bytes` is valid UTF-8.
bool is_valid_utf8(std::string_view bytes);

// ASCII-only case changes and comparisons; other bytes stay as they are.
std::string ascii_lower(std::string_view s);
bool iequals_ascii(std::string_view a, std::string_view b);
bool istarts_with_ascii(std::string_view s, std::string_view prefix);

// Leading and trailing whitespace removed (ASCII and Unicode spaces of the log writers).
std::string_view trim(std::string_view s);
std::string_view trim_end(std::string_view s);

}  // namespace va
