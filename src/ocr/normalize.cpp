#include "ocr/normalize.hpp"

#include <optional>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include "lib/utf8.hpp"

namespace va {

namespace {

constexpr char32_t kCombiningDotAbove = 0x0307;
constexpr char32_t kCapitalIWithDot = 0x0130;
constexpr char32_t kDotlessSmallI = 0x0131;
constexpr char32_t kCyrillicCapitalIo = 0x0401;
constexpr char32_t kCyrillicSmallIo = 0x0451;
constexpr char32_t kCyrillicSmallIe = 0x0435;

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Letters and numbers as Unicode classes them: the Alphabetic property, or a general category of
// decimal digit, letter number or other number. ASCII is answered without the tables.
bool is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || is_ascii_digit(c);
  auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(cp)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
      return true;
    default:
      return false;
  }
}

// The digit a recognition engine most likely misread as this character.
std::optional<char32_t> digit_lookalike(char32_t c) {
  switch (c) {
    case U'B': return U'8';
    case U'I': return U'1';
    case U'O': return U'0';
    case U'S': return U'5';
    case U'l': return U'1';
    case U'o': return U'0';
    case U'|': return U'1';
    default: return std::nullopt;
  }
}

// The full lower-case mapping of one character (one to three characters). The root locale's
// rules are used on the character alone, so no context (such as a word-final sigma) applies.
void append_lower(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= U'A' && c <= U'Z' ? c + 32 : c));
    return;
  }
  UChar src[2];
  int32_t src_len = 0;
  UBool error = false;
  U16_APPEND(src, src_len, 2, static_cast<UChar32>(c), error);
  if (error) {
    append_utf8(out, c);
    return;
  }
  UChar dest[8];
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = u_strToLower(dest, 8, src, src_len, "", &status);
  if (U_FAILURE(status) || len > 8) {
    append_utf8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
    return;
  }
  for (int32_t i = 0; i < len;) {
    UChar32 cp;
    U16_NEXT(dest, i, len, cp);
    append_utf8(out, static_cast<char32_t>(cp));
  }
}

}  // namespace

std::string normalize_ocr_text(std::string_view text, bool turkish) {
  const std::u32string in = utf8_code_points(text);
  std::string out;
  out.reserve(text.size() + 8);
  bool pending_space = false;
  const size_t n = in.size();
  for (size_t i = 0; i < n; ++i) {
    const char32_t original = in[i];
    if (original == kCombiningDotAbove) continue;

    // Neighbours are always read from the input as it was, never from repaired characters.
    char32_t c = original;
    if (auto digit = digit_lookalike(original)) {
      const bool has_prev = i > 0;
      const bool has_next = i + 1 < n;
      const char32_t p = has_prev ? in[i - 1] : 0;
      const char32_t nx = has_next ? in[i + 1] : 0;
      const bool after_digit = has_prev && is_ascii_digit(p) &&
                               (!has_next || is_ascii_digit(nx) || !is_alphanumeric(nx));
      const bool before_digit = has_next && is_ascii_digit(nx) && (!has_prev || !is_alphanumeric(p));
      if (after_digit || before_digit) c = *digit;
    }
    if (c == U'I' && i + 1 < n && in[i + 1] == kCombiningDotAbove) c = kCapitalIWithDot;

    if (!is_alphanumeric(c)) {
      if (!out.empty()) pending_space = true;
      continue;
    }
    if (pending_space) {
      out.push_back(' ');
      pending_space = false;
    }
    if (c == U'I') {
      append_utf8(out, turkish ? kDotlessSmallI : U'i');
    } else if (c == kCapitalIWithDot) {
      out.push_back('i');
    } else if (c == kCyrillicCapitalIo || c == kCyrillicSmallIo) {
      append_utf8(out, kCyrillicSmallIe);
    } else {
      append_lower(out, c);
    }
  }
  return out;
}

OcrNormalizer ocr_text_normalizer() {
  return [](std::string_view text, Language lang) { return normalize_ocr_text(text, lang == Language::Tr); };
}

}  // namespace va
