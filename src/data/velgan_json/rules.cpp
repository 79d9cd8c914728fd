/*
 * Provides the value rules shared by the normaliser branches: a seeded string hash for the lookup
 * tables, translation of text values, conversion of numbers or numeric texts to clamped 64-bit
 * whole numbers, lists of string elements, and attribute values printed as text. The hash key is
 * created once per process by `hash_key` and shared by every `SeededHash` call. Numbers are read
 * through `literal_value` and `parse_decimal` from the JSON reader.
 */
#include "data/velgan_json/rules.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <sodium.h>

namespace va::velgan_json {

namespace {

// A 64-bit multiply-and-fold hash over 16-byte steps, keyed by two random words chosen once per
// process. Fast enough for every look-up of a large document, and its output cannot be predicted
// by whoever wrote the document.
struct HashKey {
  std::uint64_t k0 = 0x2d358dccaa6c78a5ull;
  std::uint64_t k1 = 0x8bb84b93962eacc9ull;
  HashKey() {
    // Without the library's random source the fixed words stay; the tables still work.
    if (sodium_init() < 0) return;
    randombytes_buf(&k0, sizeof k0);
    randombytes_buf(&k1, sizeof k1);
    // The low bit is forced on, so `k1` is odd even when the random bytes are not.
    k1 |= 1;
  }
};

// A function-local static is constructed once on first use, so every table hashes with the same
// key for the lifetime of the process.
const HashKey& hash_key() {
  static const HashKey k;
  return k;
}

// The full 128-bit product is formed and its high half is folded into its low half, so every bit
// of both inputs affects the result.
inline std::uint64_t fold(std::uint64_t a, std::uint64_t b) {
  __uint128_t r = static_cast<__uint128_t>(a) * b;
  return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}
inline std::uint64_t read8(const unsigned char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline std::uint64_t read4(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Trims white space as Unicode defines it at both ends of a UTF-8 text.
std::string_view trim_unicode_space(std::string_view s) {
  // This returns the byte length of one leading space character: 1 for ASCII space or tab through
  // carriage return, 2 for U+0085 or U+00A0, and 3 for the listed three-byte spaces. It returns 0
  // when the text does not start with a space.
  auto space_len_front = [](std::string_view t) -> std::size_t {
    if (t.empty()) return 0;
    unsigned char c = static_cast<unsigned char>(t[0]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (t.size() >= 2 && c == 0xC2 && (static_cast<unsigned char>(t[1]) == 0x85 ||
                                       static_cast<unsigned char>(t[1]) == 0xA0))
      return 2;
    if (t.size() >= 3) {
      unsigned char c1 = static_cast<unsigned char>(t[1]), c2 = static_cast<unsigned char>(t[2]);
      if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;                    // U+1680
      if (c == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF))
        return 3;                                                             // U+2000..200A, 2028, 2029, 202F
      if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;                    // U+205F
      if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;                    // U+3000
    }
    return 0;
  };
  // This mirrors the front check on the last bytes. For example, a text ending in "\xC2\xA0" loses
  // 2 bytes in one step.
  auto space_len_back = [](std::string_view t) -> std::size_t {
    if (t.empty()) return 0;
    unsigned char c = static_cast<unsigned char>(t.back());
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    if (t.size() >= 2) {
      std::string_view two = t.substr(t.size() - 2);
      if (two == "\xC2\x85" || two == "\xC2\xA0") return 2;
    }
    if (t.size() >= 3) {
      std::string_view three = t.substr(t.size() - 3);
      unsigned char a = static_cast<unsigned char>(three[0]), b = static_cast<unsigned char>(three[1]),
                    d = static_cast<unsigned char>(three[2]);
      if (a == 0xE1 && b == 0x9A && d == 0x80) return 3;
      if (a == 0xE2 && b == 0x80 && (d <= 0x8A || d == 0xA8 || d == 0xA9 || d == 0xAF)) return 3;
      if (a == 0xE2 && b == 0x81 && d == 0x9F) return 3;
      if (a == 0xE3 && b == 0x80 && d == 0x80) return 3;
    }
    return 0;
  };
  while (std::size_t n = space_len_front(s)) s.remove_prefix(n);
  while (std::size_t n = space_len_back(s)) s.remove_suffix(n);
  // Both loops repeat until no space character is left, so a run of mixed spaces is removed
  // entirely; a text made only of spaces becomes empty.
  return s;
}

}  // namespace

std::size_t SeededHash::operator()(std::string_view s) const noexcept {
  const HashKey& key = hash_key();
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t len = s.size();
  std::uint64_t seed = key.k0;
  std::uint64_t a = 0, b = 0;
  // Texts of up to 16 bytes skip the block loop and are read as overlapping words instead.
  if (len <= 16) {
    if (len >= 4) {
      // The offset is 4 when len is 8 or more and 0 otherwise. For len 12, `a` holds bytes 0–3 and
      // 4–7, and `b` holds bytes 8–11 and 4–7. For len 5, `a` holds bytes 0–3 twice and `b` holds
      // bytes 1–4 twice. Either way, every byte is read.
      a = (read4(p) << 32) | read4(p + ((len >> 3) << 2));
      b = (read4(p + len - 4) << 32) | read4(p + len - 4 - ((len >> 3) << 2));
    } else if (len > 0) {
      // Texts of 1 to 3 bytes combine the first, middle and last byte; for len 2, the middle is
      // byte 1. An empty text leaves `a` and `b` at 0, so its hash depends only on the key and the
      // length.
      a = (static_cast<std::uint64_t>(p[0]) << 16) | (static_cast<std::uint64_t>(p[len >> 1]) << 8) | p[len - 1];
    }
  } else {
    // Each step folds one 16-byte block into `seed` while more than 16 bytes remain, so the tail
    // left over holds between 1 and 16 bytes.
    std::size_t i = len;
    while (i > 16) {
      seed = fold(read8(p) ^ key.k1, read8(p + 8) ^ seed);
      p += 16;
      i -= 16;
    }
    // The last 16 bytes of the text are read from the end, so they can overlap the last folded
    // block. For len 20, one block is folded, and `a` and `b` then cover bytes 4–19.
    a = read8(p + i - 16);
    b = read8(p + i - 8);
  }
  // The length is mixed in last, so texts that differ only in length do not collide trivially.
  return fold(key.k1 ^ len, fold(a ^ key.k1, b ^ seed));
}

// A non-string value gives nothing. A string with no entry in the table is returned untranslated,
// as a view into the model.
std::optional<std::string_view> translate(const TranslationTable& table, JsonRef value) {
  if (!value.is(JsonKind::String)) return std::nullopt;
  std::string_view key = value.text();
  if (const std::string* t = find_in(table, key)) return std::string_view(*t);
  return key;
}

std::optional<std::int64_t> whole_number_of(double x) {
  if (!std::isfinite(x)) return std::nullopt;
  // Halves round upward: 2.5 becomes 3 and -2.5 becomes -2.
  double r = std::floor(x + 0.5);
  constexpr double two63 = 9223372036854775808.0;
  // Out-of-range values saturate instead of overflowing the cast. For example, 1e30 gives the
  // largest int64, and -1e30 gives the smallest.
  if (r >= two63) return std::numeric_limits<std::int64_t>::max();
  if (r < -two63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

// Only numbers and numeric texts convert. A bool, null, array, object or missing member gives
// nothing.
std::optional<std::int64_t> to_whole_number(JsonRef value) {
  if (!value) return std::nullopt;
  double x = 0;
  switch (value.kind()) {
    case JsonKind::String: {
      // Surrounding Unicode spaces are ignored, so " 42 " reads as 42. An all-space text, or one
      // that `parse_decimal` rejects, gives nothing; the text "nan" parses but is then refused as
      // non-finite.
      std::string_view t = trim_unicode_space(value.text());
      if (t.empty() || !parse_decimal(t, x)) return std::nullopt;
      break;
    }
    case JsonKind::Number:
      // A number uses its literal as written, so 1.5 becomes 2 after rounding.
      x = literal_value(value.literal());
      break;
    default:
      return std::nullopt;
  }
  return whole_number_of(x);
}

// Non-array values give an empty list. The views point into the model and stay valid only until
// the model reads its next entry.
std::vector<std::string_view> text_list(JsonRef value) {
  std::vector<std::string_view> out;
  if (!value.is(JsonKind::Array)) return out;
  for (JsonRef e : value)
    if (e.is(JsonKind::String)) out.push_back(e.text());
  return out;
}

// Bools print as "true" or "false". Null, arrays, objects and missing members give nothing.
std::optional<std::string> attribute_text(JsonRef value) {
  if (!value) return std::nullopt;
  switch (value.kind()) {
    case JsonKind::String:
      return std::string(value.text());
    case JsonKind::Bool:
      return std::string(value.is_true() ? "true" : "false");
    case JsonKind::Number: {
      std::string_view lit = value.literal();
      const char* b = lit.data();
      const char* e = lit.data() + lit.size();
      // An integer literal within 64 bits is printed as its value; everything else as the
      // shortest text that reads back as the same double.
      if (lit.find_first_of(".eE") == std::string_view::npos) {
        // A leading minus is parsed as signed and anything else as unsigned, so both ends of the
        // 64-bit range keep exact digits; for example, "-0" prints as "0".
        if (lit.front() == '-') {
          std::int64_t v = 0;
          auto [p, ec] = std::from_chars(b, e, v);
          if (ec == std::errc() && p == e) return std::to_string(v);
        } else {
          std::uint64_t v = 0;
          auto [p, ec] = std::from_chars(b, e, v);
          if (ec == std::errc() && p == e) return std::to_string(v);
        }
      }
      // This path handles fractions, exponents and integers that do not fit in 64 bits. For
      // example, "1.50" prints as "1.5" and "1e2" prints as "100".
      double d = literal_value(lit);
      char buf[64];
      auto [p, ec] = std::to_chars(buf, buf + sizeof(buf), d);
      return std::string(buf, p);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace va::velgan_json
