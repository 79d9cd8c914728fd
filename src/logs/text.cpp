/*
 * Byte-level text helpers. A UTF-8 validator and a lossy repairer share one sequence decoder and
 * an eight-byte ASCII fast path. The rest are ASCII-only case folding and comparison, and trimming
 * of ASCII whitespace, U+00A0 and U+3000.
 */
#include "logs/text.hpp"

#include <cstdint>
#include <cstring>

namespace va {

namespace {

// Length of the valid UTF-8 sequence at `p` (1 to 4), or 0 when it is invalid; `bad` is then the
// number of bytes that make up the invalid prefix, replaced by one U+FFFD.
size_t utf8_sequence(const unsigned char* p, size_t n, size_t& bad) {
  unsigned char c = p[0];
  size_t need;
  // lo and hi narrow the second byte's range to reject overlong forms, surrogates and values above
  // U+10FFFF. E0 needs A0..BF, ED needs 80..9F, F0 needs 90..BF and F4 needs 80..8F.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // C0, C1, F5..FF and lone continuation bytes are invalid on their own, so each is replaced one
    // byte at a time.
    bad = 1;
    return 0;
  }
  for (size_t i = 1; i < need; ++i) {
    unsigned char lim_lo = i == 1 ? lo : 0x80, lim_hi = i == 1 ? hi : 0xBF;
    if (i >= n || p[i] < lim_lo || p[i] > lim_hi) {
      // `bad` counts the bytes that fit so far. For example, E2 82 41 gives bad 2, and the 41 is
      // then decoded afresh. A sequence cut off by the end of the input is handled the same way.
      bad = i;
      return 0;
    }
  }
  return need;
}

bool ascii_block(const unsigned char* p) {
  uint64_t w;
  // memcpy avoids an unaligned load. A word with no high bit set holds eight ASCII bytes.
  std::memcpy(&w, p, 8);
  return (w & 0x8080808080808080ULL) == 0;
}

bool is_space(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); }

}  // namespace

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size(), i = 0, run = 0;
  out.reserve(out.size() + n);
  while (i < n) {
    if (i + 8 <= n && ascii_block(p + i)) {
      i += 8;
      continue;
    }
    size_t bad = 0;
    size_t len = utf8_sequence(p + i, n - i, bad);
    if (len) {
      i += len;
      continue;
    }
    // Valid bytes are not copied one by one. `run` marks the start of the pending valid span,
    // which is flushed only before each replacement character and once at the end.
    out.append(bytes.data() + run, i - run);
    out.append("\xEF\xBF\xBD");
    i += bad;
    run = i;
  }
  out.append(bytes.data() + run, n - run);
}

bool is_valid_utf8(std::string_view bytes) {
  auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t n = bytes.size(), i = 0;
  while (i < n) {
    if (i + 8 <= n && ascii_block(p + i)) {
      i += 8;
      continue;
    }
    size_t bad = 0;
    size_t len = utf8_sequence(p + i, n - i, bad);
    if (!len) return false;
    i += len;
  }
  return true;
}

std::string ascii_lower(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return r;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool istarts_with_ascii(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals_ascii(s.substr(0, prefix.size()), prefix);
}

// Stripping repeats from the end, so a mixed run such as space, no-break space, tab is removed
// completely.
std::string_view trim_end(std::string_view s) {
  while (!s.empty()) {
    unsigned char c = static_cast<unsigned char>(s.back());
    if (is_space(c)) {
      s.remove_suffix(1);
      continue;
    }
    // U+00A0 (no-break space) and U+3000 are whitespace too; the game's logs only ever end in
    // ASCII blanks, but a tidy cut of both costs nothing.
    if (s.size() >= 2 && s.substr(s.size() - 2) == "\xC2\xA0") {
      s.remove_suffix(2);
      continue;
    }
    if (s.size() >= 3 && s.substr(s.size() - 3) == "\xE3\x80\x80") {
      s.remove_suffix(3);
      continue;
    }
    break;
  }
  return s;
}

std::string_view trim(std::string_view s) {
  s = trim_end(s);
  while (!s.empty()) {
    unsigned char c = static_cast<unsigned char>(s.front());
    if (is_space(c)) {
      s.remove_prefix(1);
      continue;
    }
    if (s.substr(0, 2) == "\xC2\xA0") {
      s.remove_prefix(2);
      continue;
    }
    if (s.substr(0, 3) == "\xE3\x80\x80") {
      s.remove_prefix(3);
      continue;
    }
    break;
  }
  return s;
}

}  // namespace va
