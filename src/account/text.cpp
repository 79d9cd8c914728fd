/*
 * Decodes UTF-8 strictly through one helper that rejects truncated sequences, stray continuation
 * bytes, overlong forms, surrogates and values above U+10FFFF. Decoding, trimming and counting
 * each walk the text with that helper, one code point at a time.
 */
#include "account/text.hpp"

namespace va::account {

namespace {

// Length of the sequence that starts at `i` and its code point; 0 when it is not well-formed.
size_t next_code_point(std::string_view s, size_t i, char32_t& cp) {
  auto b = static_cast<unsigned char>(s[i]);
  // The lead byte gives the length: for example 0xE2 >> 4 == 0xE gives 3. Continuation bytes
  // 0x80–0xBF and bytes 0xF8 and above match no form, so they give 0.
  size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
  if (len == 0 || i + len > s.size()) return 0;
  // Keeps only the lead byte's payload bits: for length 3 the mask is 0x7f >> 3 == 0x0f.
  cp = len == 1 ? b : (b & (0x7f >> len));
  for (size_t k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3f);
  }
  static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  // kMin rejects overlong forms: C0 80 decodes to 0, which is below kMin[2] == 0x80.
  if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return len;
}

}  // namespace

std::optional<std::vector<char32_t>> decode_utf8(std::string_view text) {
  std::vector<char32_t> out;
  // Each code point takes at least one byte, so the byte count is an upper bound.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    size_t len = next_code_point(text, i, cp);
    if (len == 0) return std::nullopt;
    out.push_back(cp);
    i += len;
  }
  return out;
}

bool is_unicode_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f ||
         cp == 0x3000;
}

std::string trim_unicode_space(std::string_view text) {
  // Walk the code points, remembering where the first and after the last non-blank one lie.
  size_t begin = std::string_view::npos, end = 0;
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    size_t len = next_code_point(text, i, cp);
    // One bad sequence anywhere switches the whole text to ASCII trimming, even when it lies after
    // the blanks.
    if (len == 0) {
      // Not UTF-8: only ASCII white space is recognised.
      size_t b = text.find_first_not_of(" \t\n\v\f\r");
      if (b == std::string_view::npos) return {};
      size_t e = text.find_last_not_of(" \t\n\v\f\r");
      return std::string(text.substr(b, e - b + 1));
    }
    if (!is_unicode_white_space(cp)) {
      if (begin == std::string_view::npos) begin = i;
      // Exclusive byte end of the last non-blank code point, so trailing blanks fall outside.
      end = i + len;
    }
    i += len;
  }
  if (begin == std::string_view::npos) return {};
  return std::string(text.substr(begin, end - begin));
}

std::optional<size_t> count_code_points(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    size_t len = next_code_point(text, i, cp);
    if (len == 0) return std::nullopt;
    ++n;
    i += len;
  }
  return n;
}

}  // namespace va::account
