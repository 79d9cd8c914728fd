#pragma once
// Small text helpers of the diagnostics: Unicode white space, as the log's readers and the page
// error log see it.
#include <string>
#include <string_view>

namespace va {

// White space in Unicode's sense: tab to carriage return, blank, U+0085, no-break space, the
// Ogham mark, the typographic spaces U+2000..U+200A, the line and paragraph separators, the narrow
// no-break space, the medium mathematical space and the ideographic space.
bool is_unicode_space(char32_t cp);

// Splits a valid UTF-8 text at runs of white space and joins the pieces with one blank, so white
// space at either end disappears and inner runs shrink to one blank.
std::string collapse_white_space(std::string_view text);

// True when the text is empty or holds only white space. Bytes that are not valid UTF-8 count as
// ordinary characters.
bool only_white_space(std::string_view text);

}  // namespace va
