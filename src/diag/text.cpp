/*
 * Decodes UTF-8 one scalar value at a time through next_char, which both white-space helpers use
 * to walk the text. An invalid byte moves on by one byte as U+FFFD, so a scan always ends and
 * never treats a broken byte as white space.
 */
#include "diag/text.hpp"

namespace va {

namespace {

// Decodes the scalar value at s[i] of a text that may hold invalid bytes; an invalid byte is taken
// alone as U+FFFD, which is never white space.
size_t next_char(std::string_view s, size_t i, char32_t& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  // The lead byte gives the length: 110xxxxx two, 1110xxxx three, 11110xxx four; a continuation
  // byte or 0xF8 and above gives 0.
  size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    cp = 0xFFFD;
    return 1;
  }
  // Keeps the lead byte's payload bits; for a two-byte lead, 0x7F >> 2 = 0x1F keeps five.
  char32_t v = c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) {
      cp = 0xFFFD;
      return 1;
    }
    v = (v << 6) | (b(i + k) & 0x3F);
  }
  cp = v;
  return len;
}

}  // namespace

bool is_unicode_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_blank = false;
  size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    size_t len = next_char(text, i, cp);
    if (is_unicode_space(cp)) {
      // Set only after something was written, so leading white space vanishes; trailing white
      // space never gets its blank.
      pending_blank = !out.empty();
    } else {
      if (pending_blank) out.push_back(' ');
      pending_blank = false;
      // The original bytes are copied, so invalid bytes pass through unchanged rather than as
      // U+FFFD.
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

bool only_white_space(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    size_t len = next_char(text, i, cp);
    if (!is_unicode_space(cp)) return false;
    i += len;
  }
  return true;
}

}  // namespace va
