#include "data/reader.hpp"
#include "lib/utf8.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The body reader is a strict pull reader of our own. General JSON libraries accept what these
// bodies must refuse (a byte-order mark, repeated keys, a fraction where a whole number belongs,
// unbounded nesting) and build a tree first; reading straight into the typed records in one pass is
// both stricter and faster. Values of unknown keys are skipped by an iterative scanner, so no body
// can exhaust the stack however deeply it nests.

namespace va {
namespace {

// ---------------------------------------------------------------------------------------------
// Body records: what the body holds, before the conversion decides what survives.

template <class T>
using Opt = std::optional<T>;

// Texts of the body records are views: into the body itself, or into the reader's store of
// decoded texts when they held escapes. The conversion copies what it keeps.
using Text = std::string_view;

struct RawNamed {
  Opt<Text> name;
  Text normalized_name;
};

struct RawItem {
  Text id;
  Opt<Text> name;
  Opt<Text> short_name;
  uint8_t width = 0;
  uint8_t height = 0;
  std::vector<Opt<Text>> types;
};

struct RawSellFor {
  Opt<int64_t> price_rub;
  RawNamed vendor;
};

struct RawPriceItem {
  Text id;
  Opt<int64_t> avg24h;
  Opt<int64_t> last_low;
  Opt<Text> updated;
  Opt<std::vector<Opt<RawSellFor>>> sell_for;
};

struct RawRef {
  Opt<Text> id;
};

struct RawMapRef {
  Opt<Text> normalized_name;
};

struct RawTaskRequirement {
  RawRef task;
  std::vector<Opt<Text>> status;
};

struct RawObjective {
  Opt<Text> id;
  Text type;
  Text description;
  bool optional = false;
  std::vector<Opt<RawMapRef>> maps;
  Opt<std::vector<Opt<RawRef>>> items;
  Opt<uint32_t> count;
  Opt<bool> found_in_raid;
};

struct RawNeededKeys {
  std::vector<Opt<RawRef>> keys;
  Opt<RawMapRef> map;
};

struct RawTask {
  Opt<Text> id;
  Text name;
  RawNamed trader;
  Opt<RawNamed> map;
  Opt<uint32_t> min_player_level;
  Opt<bool> kappa_required;
  Opt<bool> lightkeeper_required;
  Opt<Text> wiki_link;
  std::vector<Opt<RawTaskRequirement>> task_requirements;
  std::vector<Opt<RawObjective>> objectives;
  Opt<std::vector<Opt<RawNeededKeys>>> needed_keys;
};

struct RawAttribute {
  Opt<Text> type;
  Opt<Text> value;
};

struct RawItemRequirement {
  RawRef item;
  uint32_t count = 0;
  Opt<std::vector<Opt<RawAttribute>>> attributes;
};

struct RawLevel {
  uint32_t level = 0;
  std::vector<Opt<RawItemRequirement>> item_requirements;
};

struct RawStation {
  Text id;
  Text name;
  std::vector<Opt<RawLevel>> levels;
};

// ---------------------------------------------------------------------------------------------
// The pull reader.

// Bytes that a string may hold without further attention: printable ASCII other than the quote and
// the backslash.
constexpr std::array<bool, 256> make_plain_table() {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  t['"'] = false;
  t['\\'] = false;
  return t;
}
constexpr auto kPlain = make_plain_table();

// The first byte at or after `q` that is not plain string content. Sixteen bytes at a time where
// the processor allows it: a byte is not plain when it is a quote, a backslash, below 0x20 or at
// or above 0x80 (a signed comparison with 0x20 catches the last two at once).
inline const char* scan_plain(const char* q, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - q >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                     _mm_cmplt_epi8(v, space));
    const int mask = _mm_movemask_epi8(hit);
    if (mask != 0) return q + __builtin_ctz(static_cast<unsigned>(mask));
    q += 16;
  }
#endif
  while (q < end && kPlain[static_cast<unsigned char>(*q)]) ++q;
  return q;
}

inline bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct FieldDef {
  std::string_view name;
  bool required;
};

class Json {
 public:
  Json(const char* begin, const char* end) : p_(begin), end_(end) {}

  void ws() {
    while (p_ < end_ && is_ws(*p_)) ++p_;
  }
  bool at_end() {
    ws();
    return p_ == end_;
  }
  // The next byte after white space, or 0 at the end.
  char peek() {
    ws();
    return p_ < end_ ? *p_ : '\0';
  }
  bool eat(char c) {
    ws();
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }

  // Consumes a JSON null when one comes next.
  bool take_null() {
    ws();
    if (end_ - p_ >= 4 && std::memcmp(p_, "null", 4) == 0) {
      p_ += 4;
      return true;
    }
    return false;
  }

  // Entering and leaving an array or object that is read (not skipped).
  bool enter() {
    if (++depth_ > kMaxReadDepth) return false;
    return true;
  }
  void leave() { --depth_; }
  size_t depth() const { return depth_; }

  bool read_string(std::string& out) {
    ws();
    if (p_ >= end_ || *p_ != '"') return false;
    ++p_;
    out.clear();
    for (;;) {
      const char* run = p_;
      p_ = scan_plain(p_, end_);
      out.append(run, static_cast<size_t>(p_ - run));
      if (p_ >= end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        if (!escape(out)) return false;
      } else if (c < 0x20) {
        return false;
      } else {
        const char* start = p_;
        if (!utf8_sequence()) return false;
        out.append(start, static_cast<size_t>(p_ - start));
      }
    }
  }

  // A text as a view: straight into the body when it holds no escape (the common case, with no
  // copy), else decoded into a store that lives as long as the reader.
  bool read_text(std::string_view& out) {
    ws();
    if (p_ >= end_ || *p_ != '"') return false;
    const char* start = p_ + 1;
    const char* q = start;
    for (;;) {
      q = scan_plain(q, end_);
      if (q >= end_) return false;
      const auto c = static_cast<unsigned char>(*q);
      if (c == '"') {
        out = std::string_view(start, static_cast<size_t>(q - start));
        p_ = q + 1;
        return true;
      }
      if (c == '\\') break;
      if (c < 0x20) return false;
      const char* save = p_;
      p_ = q;
      const bool ok = utf8_sequence();
      q = p_;
      p_ = save;
      if (!ok) return false;
    }
    decoded_.emplace_back();
    if (!read_string(decoded_.back())) return false;
    out = decoded_.back();
    return true;
  }

  // A key as a view: straight into the body when it holds no escape, else decoded into `scratch`.
  bool read_key(std::string_view& key, std::string& scratch) {
    ws();
    if (p_ >= end_ || *p_ != '"') return false;
    const char* start = p_ + 1;
    const char* q = scan_plain(start, end_);
    if (q < end_ && *q == '"') {
      key = std::string_view(start, static_cast<size_t>(q - start));
      p_ = q + 1;
    } else {
      if (!read_string(scratch)) return false;
      key = scratch;
    }
    ws();
    if (p_ >= end_ || *p_ != ':') return false;
    ++p_;
    return true;
  }

  bool skip_string() {
    if (p_ >= end_ || *p_ != '"') return false;
    ++p_;
    for (;;) {
      p_ = scan_plain(p_, end_);
      if (p_ >= end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c == '\\') {
        scratch_.clear();
        if (!escape(scratch_)) return false;
      } else if (c < 0x20) {
        return false;
      } else if (!utf8_sequence()) {
        return false;
      }
    }
  }

  // A number by the JSON grammar. `integral` tells whether it had neither fraction nor exponent;
  // for integral numbers the magnitude is kept, with `overflow` when it does not fit 64 bits.
  struct Number {
    bool integral = true;
    bool negative = false;
    bool overflow = false;
    uint64_t magnitude = 0;
  };

  bool read_number(Number& n) {
    ws();
    n = Number{};
    if (p_ < end_ && *p_ == '-') {
      n.negative = true;
      ++p_;
    }
    if (p_ >= end_ || *p_ < '0' || *p_ > '9') return false;
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
        const auto d = static_cast<uint64_t>(*p_ - '0');
        if (n.magnitude > (UINT64_MAX - d) / 10) n.overflow = true;
        n.magnitude = n.overflow ? 0 : n.magnitude * 10 + d;
        ++p_;
      }
    }
    if (p_ < end_ && *p_ == '.') {
      n.integral = false;
      ++p_;
      if (p_ >= end_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      n.integral = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ >= end_ || *p_ < '0' || *p_ > '9') return false;
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    return true;
  }

  bool read_i64(int64_t& out) {
    Number n;
    if (!read_number(n) || !n.integral || n.overflow) return false;
    if (n.negative) {
      if (n.magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return false;
      out = n.magnitude == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN
                                                                 : -static_cast<int64_t>(n.magnitude);
    } else {
      if (n.magnitude > static_cast<uint64_t>(INT64_MAX)) return false;
      out = static_cast<int64_t>(n.magnitude);
    }
    return true;
  }

  bool read_unsigned(uint64_t max, uint64_t& out) {
    Number n;
    if (!read_number(n) || !n.integral || n.overflow) return false;
    if (n.negative) {
      // Minus zero is zero; every other negative number is out of range.
      if (n.magnitude != 0) return false;
    }
    if (n.magnitude > max) return false;
    out = n.magnitude;
    return true;
  }

  bool read_u8(uint8_t& out) {
    uint64_t v = 0;
    if (!read_unsigned(255, v)) return false;
    out = static_cast<uint8_t>(v);
    return true;
  }

  bool read_u32(uint32_t& out) {
    uint64_t v = 0;
    if (!read_unsigned(UINT32_MAX, v)) return false;
    out = static_cast<uint32_t>(v);
    return true;
  }

  bool read_bool(bool& out) {
    ws();
    if (end_ - p_ >= 4 && std::memcmp(p_, "true", 4) == 0) {
      p_ += 4;
      out = true;
      return true;
    }
    if (end_ - p_ >= 5 && std::memcmp(p_, "false", 5) == 0) {
      p_ += 5;
      out = false;
      return true;
    }
    return false;
  }

  // Skips one whole value without recursion. With `limited`, the arrays and objects inside it
  // count toward the nesting limit from the current depth; without, any depth is accepted.
  bool skip_value(bool limited) {
    closers_.clear();
    for (;;) {
      // A value is expected here.
      ws();
      if (p_ >= end_) return false;
      const char c = *p_;
      bool value_done = true;
      if (c == '{' || c == '[') {
        ++p_;
        if (limited && depth_ + closers_.size() + 1 > kMaxReadDepth) return false;
        const char closer = c == '{' ? '}' : ']';
        closers_.push_back(closer);
        ws();
        if (p_ < end_ && *p_ == closer) {
          ++p_;
          closers_.pop_back();
        } else {
          if (c == '{' && !skip_member_name()) return false;
          value_done = false;
        }
      } else if (c == '"') {
        if (!skip_string()) return false;
      } else if (c == 't') {
        if (end_ - p_ < 4 || std::memcmp(p_, "true", 4) != 0) return false;
        p_ += 4;
      } else if (c == 'f') {
        if (end_ - p_ < 5 || std::memcmp(p_, "false", 5) != 0) return false;
        p_ += 5;
      } else if (c == 'n') {
        if (end_ - p_ < 4 || std::memcmp(p_, "null", 4) != 0) return false;
        p_ += 4;
      } else {
        Number n;
        if (!read_number(n)) return false;
      }
      if (!value_done) continue;
      // After a value: close containers or move to the next member.
      for (;;) {
        if (closers_.empty()) return true;
        ws();
        if (p_ >= end_) return false;
        if (*p_ == ',') {
          ++p_;
          if (closers_.back() == '}' && !skip_member_name()) return false;
          break;
        }
        if (*p_ == closers_.back()) {
          ++p_;
          closers_.pop_back();
          continue;
        }
        return false;
      }
    }
  }

  // Reads one record in object or array form. `field(i)` reads the value of field i at the reader's
  // position. In array form the values are the fields in declared order; at least `min_values` of
  // them must be there.
  template <size_t N, class F>
  bool read_record(const std::array<FieldDef, N>& fields, size_t min_values, F&& field) {
    static_assert(N <= 32);
    ws();
    if (p_ >= end_) return false;
    if (*p_ == '{') {
      ++p_;
      if (!enter()) return false;
      uint32_t seen = 0;
      size_t guess = 0;
      if (!eat('}')) {
        for (;;) {
          std::string_view key;
          if (!read_key(key, key_scratch_)) return false;
          // Keys mostly come in declared order, so the search starts after the last match.
          size_t i = N;
          for (size_t k = 0; k < N; ++k) {
            size_t c = guess + k;
            if (c >= N) c -= N;
            const std::string_view name = fields[c].name;
            if (name.size() == key.size() && name[0] == key[0] &&
                std::memcmp(name.data(), key.data(), key.size()) == 0) {
              i = c;
              guess = c + 1 < N ? c + 1 : 0;
              break;
            }
          }
          if (i < N) {
            if (seen & (1u << i)) return false;  // a field given twice
            seen |= 1u << i;
            if (!field(i)) return false;
          } else if (!skip_value(false)) {
            return false;
          }
          ws();
          if (p_ < end_ && *p_ == ',') {
            ++p_;
            continue;
          }
          if (p_ < end_ && *p_ == '}') {
            ++p_;
            break;
          }
          return false;
        }
      }
      leave();
      for (size_t i = 0; i < N; ++i) {
        if (fields[i].required && !(seen & (1u << i))) return false;
      }
      return true;
    }
    if (*p_ == '[') {
      ++p_;
      if (!enter()) return false;
      size_t count = 0;
      if (!eat(']')) {
        for (;;) {
          if (count >= N) return false;  // more values than fields
          if (!field(count)) return false;
          ++count;
          if (eat(',')) continue;
          if (eat(']')) break;
          return false;
        }
      }
      leave();
      return count >= min_values;
    }
    return false;
  }

  // Reads a JSON array, calling `entry()` for each value.
  template <class F>
  bool read_list(F&& entry) {
    ws();
    if (p_ >= end_ || *p_ != '[') return false;
    ++p_;
    if (!enter()) return false;
    if (!eat(']')) {
      for (;;) {
        if (!entry()) return false;
        if (eat(',')) continue;
        if (eat(']')) break;
        return false;
      }
    }
    leave();
    return true;
  }

 private:
  bool skip_member_name() {
    ws();
    if (!skip_string()) return false;
    ws();
    if (p_ >= end_ || *p_ != ':') return false;
    ++p_;
    return true;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool hex4(uint32_t& v) {
    if (end_ - p_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex(p_[i]);
      if (h < 0) return false;
      v = v * 16 + static_cast<uint32_t>(h);
    }
    p_ += 4;
    return true;
  }

  // At a backslash: decodes one escape into `out`. A lone surrogate is refused.
  bool escape(std::string& out) {
    ++p_;
    if (p_ >= end_) return false;
    const char e = *p_++;
    switch (e) {
      case '"': out.push_back('"'); return true;
      case '\\': out.push_back('\\'); return true;
      case '/': out.push_back('/'); return true;
      case 'b': out.push_back('\b'); return true;
      case 'f': out.push_back('\f'); return true;
      case 'n': out.push_back('\n'); return true;
      case 'r': out.push_back('\r'); return true;
      case 't': out.push_back('\t'); return true;
      case 'u': {
        uint32_t cp = 0;
        if (!hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
          p_ += 2;
          uint32_t low = 0;
          if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, static_cast<char32_t>(cp));
        return true;
      }
      default: return false;
    }
  }

  // At a byte of 0x80 or above: checks one well-formed UTF-8 sequence and moves past it.
  bool utf8_sequence() {
    const auto b0 = static_cast<unsigned char>(p_[0]);
    auto cont = [&](ptrdiff_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
      if (p_ + i >= end_) return false;
      const auto b = static_cast<unsigned char>(p_[i]);
      return b >= lo && b <= hi;
    };
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      if (!cont(1)) return false;
      p_ += 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
      const unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
      if (!cont(1, lo, hi) || !cont(2)) return false;
      p_ += 3;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
      const unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
      if (!cont(1, lo, hi) || !cont(2) || !cont(3)) return false;
      p_ += 4;
    } else {
      return false;
    }
    return true;
  }

  const char* p_;
  const char* end_;
  size_t depth_ = 0;
  std::string closers_;
  std::string scratch_;
  std::deque<std::string> decoded_;
  std::string key_scratch_;
};

// ---------------------------------------------------------------------------------------------
// Value rules shared by the record readers.

bool text(Json& j, Text& out) { return j.read_text(out); }

bool opt_text(Json& j, Opt<Text>& out) {
  if (j.take_null()) {
    out.reset();
    return true;
  }
  out.emplace();
  return j.read_text(*out);
}

template <class T, class F>
bool opt_value(Json& j, Opt<T>& out, F&& read) {
  if (j.take_null()) {
    out.reset();
    return true;
  }
  out.emplace();
  return read(*out);
}

// A list whose entries are read by `entry(T&)`; a null entry stays as an absent entry.
// Records are read into storage that is reused from one entry to the next, so that their lists
// keep their capacity (a tasks body would otherwise allocate most of its memory twice). Before a
// record is read again its optional fields are cleared, also those inside required records, since
// a required field is either read again or fails the body.
void reset_optional(Text&) {}
void reset_optional(RawNamed& r) { r.name.reset(); }
void reset_optional(RawRef& r) { r.id.reset(); }
void reset_optional(RawMapRef& r) { r.normalized_name.reset(); }
void reset_optional(RawSellFor& r) {
  r.price_rub.reset();
  reset_optional(r.vendor);
}
void reset_optional(RawItem& r) {
  r.name.reset();
  r.short_name.reset();
}
void reset_optional(RawPriceItem& r) {
  r.avg24h.reset();
  r.last_low.reset();
  r.updated.reset();
  r.sell_for.reset();
}
void reset_optional(RawTaskRequirement& r) { reset_optional(r.task); }
void reset_optional(RawObjective& r) {
  r.id.reset();
  r.items.reset();
  r.count.reset();
  r.found_in_raid.reset();
}
void reset_optional(RawNeededKeys& r) { r.map.reset(); }
void reset_optional(RawTask& r) {
  r.id.reset();
  reset_optional(r.trader);
  r.map.reset();
  r.min_player_level.reset();
  r.kappa_required.reset();
  r.lightkeeper_required.reset();
  r.wiki_link.reset();
  r.needed_keys.reset();
}
void reset_optional(RawAttribute& r) {
  r.type.reset();
  r.value.reset();
}
void reset_optional(RawItemRequirement& r) {
  reset_optional(r.item);
  r.attributes.reset();
}
void reset_optional(RawLevel&) {}
void reset_optional(RawStation&) {}

template <class T, class F>
bool list_of_opt(Json& j, std::vector<Opt<T>>& out, F&& entry) {
  size_t n = 0;
  const bool ok = j.read_list([&] {
    if (n == out.size()) out.emplace_back();
    auto& slot = out[n++];
    if (j.take_null()) {
      slot.reset();
      return true;
    }
    if (slot) {
      reset_optional(*slot);
    } else {
      slot.emplace();
    }
    return entry(*slot);
  });
  out.resize(n);
  return ok;
}

bool text_list(Json& j, std::vector<Opt<Text>>& out) {
  return list_of_opt(j, out, [&](Text& s) { return j.read_text(s); });
}

// ---------------------------------------------------------------------------------------------
// Record readers.

bool read_named(Json& j, RawNamed& r) {
  static constexpr std::array<FieldDef, 2> fields{{{"name", false}, {"normalizedName", true}}};
  return j.read_record(fields, 2, [&](size_t i) {
    return i == 0 ? opt_text(j, r.name) : text(j, r.normalized_name);
  });
}

bool read_ref(Json& j, RawRef& r) {
  static constexpr std::array<FieldDef, 1> fields{{{"id", false}}};
  return j.read_record(fields, 1, [&](size_t) { return opt_text(j, r.id); });
}

bool read_map_ref(Json& j, RawMapRef& r) {
  static constexpr std::array<FieldDef, 1> fields{{{"normalizedName", false}}};
  return j.read_record(fields, 1, [&](size_t) { return opt_text(j, r.normalized_name); });
}

bool read_item(Json& j, RawItem& r) {
  static constexpr std::array<FieldDef, 6> fields{{{"id", true},
                                                  {"name", false},
                                                  {"shortName", false},
                                                  {"width", true},
                                                  {"height", true},
                                                  {"types", true}}};
  return j.read_record(fields, 6, [&](size_t i) {
    switch (i) {
      case 0: return text(j, r.id);
      case 1: return opt_text(j, r.name);
      case 2: return opt_text(j, r.short_name);
      case 3: return j.read_u8(r.width);
      case 4: return j.read_u8(r.height);
      default: return text_list(j, r.types);
    }
  });
}

bool read_sell_for(Json& j, RawSellFor& r) {
  static constexpr std::array<FieldDef, 2> fields{{{"priceRUB", false}, {"vendor", true}}};
  return j.read_record(fields, 2, [&](size_t i) {
    if (i == 0) return opt_value(j, r.price_rub, [&](int64_t& v) { return j.read_i64(v); });
    return read_named(j, r.vendor);
  });
}

bool read_price_item(Json& j, RawPriceItem& r) {
  static constexpr std::array<FieldDef, 5> fields{{{"id", true},
                                                  {"avg24hPrice", false},
                                                  {"lastLowPrice", false},
                                                  {"updated", false},
                                                  {"sellFor", false}}};
  return j.read_record(fields, 5, [&](size_t i) {
    switch (i) {
      case 0: return text(j, r.id);
      case 1: return opt_value(j, r.avg24h, [&](int64_t& v) { return j.read_i64(v); });
      case 2: return opt_value(j, r.last_low, [&](int64_t& v) { return j.read_i64(v); });
      case 3: return opt_text(j, r.updated);
      default:
        return opt_value(j, r.sell_for, [&](std::vector<Opt<RawSellFor>>& list) {
          return list_of_opt(j, list, [&](RawSellFor& s) { return read_sell_for(j, s); });
        });
    }
  });
}

bool read_task_requirement(Json& j, RawTaskRequirement& r) {
  static constexpr std::array<FieldDef, 2> fields{{{"task", true}, {"status", true}}};
  return j.read_record(fields, 2, [&](size_t i) {
    return i == 0 ? read_ref(j, r.task) : text_list(j, r.status);
  });
}

bool read_objective(Json& j, RawObjective& r) {
  static constexpr std::array<FieldDef, 8> fields{{{"id", false},
                                                  {"type", true},
                                                  {"description", true},
                                                  {"optional", true},
                                                  {"maps", true},
                                                  {"items", false},
                                                  {"count", false},
                                                  {"foundInRaid", false}}};
  return j.read_record(fields, 8, [&](size_t i) {
    switch (i) {
      case 0: return opt_text(j, r.id);
      case 1: return text(j, r.type);
      case 2: return text(j, r.description);
      case 3: return j.read_bool(r.optional);
      case 4: return list_of_opt(j, r.maps, [&](RawMapRef& m) { return read_map_ref(j, m); });
      case 5:
        return opt_value(j, r.items, [&](std::vector<Opt<RawRef>>& list) {
          return list_of_opt(j, list, [&](RawRef& ref) { return read_ref(j, ref); });
        });
      case 6: return opt_value(j, r.count, [&](uint32_t& v) { return j.read_u32(v); });
      default: return opt_value(j, r.found_in_raid, [&](bool& v) { return j.read_bool(v); });
    }
  });
}

bool read_needed_keys(Json& j, RawNeededKeys& r) {
  static constexpr std::array<FieldDef, 2> fields{{{"keys", true}, {"map", false}}};
  return j.read_record(fields, 2, [&](size_t i) {
    if (i == 0) return list_of_opt(j, r.keys, [&](RawRef& ref) { return read_ref(j, ref); });
    return opt_value(j, r.map, [&](RawMapRef& m) { return read_map_ref(j, m); });
  });
}

bool read_task(Json& j, RawTask& r) {
  static constexpr std::array<FieldDef, 11> fields{{{"id", false},
                                                   {"name", true},
                                                   {"trader", true},
                                                   {"map", false},
                                                   {"minPlayerLevel", false},
                                                   {"kappaRequired", false},
                                                   {"lightkeeperRequired", false},
                                                   {"wikiLink", false},
                                                   {"taskRequirements", true},
                                                   {"objectives", true},
                                                   {"neededKeys", false}}};
  // The array form may stop after `objectives`; `neededKeys` is then absent.
  return j.read_record(fields, 10, [&](size_t i) {
    switch (i) {
      case 0: return opt_text(j, r.id);
      case 1: return text(j, r.name);
      case 2: return read_named(j, r.trader);
      case 3: return opt_value(j, r.map, [&](RawNamed& n) { return read_named(j, n); });
      case 4: return opt_value(j, r.min_player_level, [&](uint32_t& v) { return j.read_u32(v); });
      case 5: return opt_value(j, r.kappa_required, [&](bool& v) { return j.read_bool(v); });
      case 6: return opt_value(j, r.lightkeeper_required, [&](bool& v) { return j.read_bool(v); });
      case 7: return opt_text(j, r.wiki_link);
      case 8:
        return list_of_opt(j, r.task_requirements,
                           [&](RawTaskRequirement& t) { return read_task_requirement(j, t); });
      case 9: return list_of_opt(j, r.objectives, [&](RawObjective& o) { return read_objective(j, o); });
      default:
        return opt_value(j, r.needed_keys, [&](std::vector<Opt<RawNeededKeys>>& list) {
          return list_of_opt(j, list, [&](RawNeededKeys& k) { return read_needed_keys(j, k); });
        });
    }
  });
}

bool read_attribute(Json& j, RawAttribute& r) {
  static constexpr std::array<FieldDef, 2> fields{{{"type", false}, {"value", false}}};
  return j.read_record(fields, 2, [&](size_t i) {
    return i == 0 ? opt_text(j, r.type) : opt_text(j, r.value);
  });
}

bool read_item_requirement(Json& j, RawItemRequirement& r) {
  static constexpr std::array<FieldDef, 3> fields{{{"item", true}, {"count", true}, {"attributes", false}}};
  return j.read_record(fields, 3, [&](size_t i) {
    switch (i) {
      case 0: return read_ref(j, r.item);
      case 1: return j.read_u32(r.count);
      default:
        return opt_value(j, r.attributes, [&](std::vector<Opt<RawAttribute>>& list) {
          return list_of_opt(j, list, [&](RawAttribute& a) { return read_attribute(j, a); });
        });
    }
  });
}

bool read_level(Json& j, RawLevel& r) {
  static constexpr std::array<FieldDef, 2> fields{{{"level", true}, {"itemRequirements", true}}};
  return j.read_record(fields, 2, [&](size_t i) {
    if (i == 0) return j.read_u32(r.level);
    return list_of_opt(j, r.item_requirements,
                       [&](RawItemRequirement& q) { return read_item_requirement(j, q); });
  });
}

bool read_station(Json& j, RawStation& r) {
  static constexpr std::array<FieldDef, 3> fields{{{"id", true}, {"name", true}, {"levels", true}}};
  return j.read_record(fields, 3, [&](size_t i) {
    switch (i) {
      case 0: return text(j, r.id);
      case 1: return text(j, r.name);
      default: return list_of_opt(j, r.levels, [&](RawLevel& l) { return read_level(j, l); });
    }
  });
}

// ---------------------------------------------------------------------------------------------
// Conversion into the model, with the dataset limits.

using Code = DatasetParseError;
using Check = std::optional<Code>;

// Code points of a UTF-8 text; only counted when the byte length is beyond the limit.
bool longer_than(Text s, size_t limit) {
  if (s.size() <= limit) return false;
  size_t n = 0;
  for (const char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n > limit;
}

Check list_check(size_t n) { return n > kMaxListEntries ? Check(Code::LimitsExceeded) : std::nullopt; }
Check id_check(Text s) {
  if (s.empty()) return Code::SchemaMismatch;
  return longer_than(s, 64) ? Check(Code::LimitsExceeded) : std::nullopt;
}
Check short_check(Text s) { return longer_than(s, 64) ? Check(Code::LimitsExceeded) : std::nullopt; }
Check name_check(Text s) { return longer_than(s, 200) ? Check(Code::LimitsExceeded) : std::nullopt; }
Check long_check(Text s) { return longer_than(s, 4000) ? Check(Code::LimitsExceeded) : std::nullopt; }

#define VA_CHECK(expr)            \
  do {                            \
    if (auto c_ = (expr)) return c_; \
  } while (0)

// Short texts of a list: null entries dropped, empty texts kept.
Check convert_texts(std::vector<Opt<Text>>& in, std::vector<std::string>& out) {
  VA_CHECK(list_check(in.size()));
  out.reserve(in.size());
  for (auto& s : in) {
    if (!s) continue;
    VA_CHECK(short_check(*s));
    out.emplace_back(*s);
  }
  return std::nullopt;
}

Check convert_item(RawItem& r, std::vector<Item>& out) {
  VA_CHECK(id_check(r.id));
  if (!r.name || r.name->empty()) return std::nullopt;  // dropped
  VA_CHECK(name_check(*r.name));
  Item item;
  if (r.short_name && !r.short_name->empty()) {
    VA_CHECK(name_check(*r.short_name));
    item.short_name = *r.short_name;
  } else {
    item.short_name = *r.name;
  }
  VA_CHECK(convert_texts(r.types, item.types));
  item.id = r.id;
  item.name = *r.name;
  item.width = r.width;
  item.height = r.height;
  out.push_back(std::move(item));
  return std::nullopt;
}

Check convert_price(RawPriceItem& r, std::vector<ItemPrice>& out) {
  {
    VA_CHECK(id_check(r.id));
    if (r.updated) VA_CHECK(short_check(*r.updated));
    ItemPrice price;
    if (r.sell_for) {
      VA_CHECK(list_check(r.sell_for->size()));
      const RawSellFor* best = nullptr;
      for (auto& o : *r.sell_for) {
        if (!o) continue;
        VA_CHECK(id_check(o->vendor.normalized_name));
        if (o->vendor.name) VA_CHECK(name_check(*o->vendor.name));
        // Selling on the flea market is not a trader offer; among equal highest prices the first wins.
        const bool candidate = o->price_rub && *o->price_rub > 0 && o->vendor.normalized_name != "flea-market";
        if (candidate && (!best || *o->price_rub > *best->price_rub)) best = &*o;
      }
      if (best) {
        TraderOffer offer;
        offer.trader = best->vendor.normalized_name;
        offer.trader_name = best->vendor.name ? *best->vendor.name : best->vendor.normalized_name;
        offer.price_rub = *best->price_rub;
        price.best_trader = std::move(offer);
      }
    }
    price.item_id = r.id;
    price.avg24h = r.avg24h;
    price.last_low = r.last_low;
    if (r.updated) price.updated.emplace(*r.updated);
    out.push_back(std::move(price));
  }
  return std::nullopt;
}

Check convert_objective(RawObjective& r, std::vector<TaskObjective>& out) {
  if (!r.id) return std::nullopt;  // dropped
  TaskObjective o;
  VA_CHECK(list_check(r.maps.size()));
  o.maps.reserve(r.maps.size());
  for (auto& m : r.maps) {
    if (!m || !m->normalized_name) continue;
    VA_CHECK(id_check(*m->normalized_name));
    o.maps.emplace_back(*m->normalized_name);
  }
  if (r.items) {
    VA_CHECK(list_check(r.items->size()));
    o.item_ids.reserve(r.items->size());
    for (auto& ref : *r.items) {
      if (!ref || !ref->id) continue;
      VA_CHECK(id_check(*ref->id));
      o.item_ids.emplace_back(*ref->id);
    }
  }
  VA_CHECK(id_check(*r.id));
  VA_CHECK(short_check(r.type));
  VA_CHECK(long_check(r.description));
  o.id = *r.id;
  o.kind = r.type;
  o.description = r.description;
  o.optional = r.optional;
  o.count = r.count;
  o.found_in_raid = r.found_in_raid.value_or(false);
  out.push_back(std::move(o));
  return std::nullopt;
}

Check convert_task(RawTask& r, std::vector<Task>& out) {
  if (!r.id) return std::nullopt;  // dropped
  VA_CHECK(id_check(*r.id));
  Task t;
  VA_CHECK(id_check(r.trader.normalized_name));
  if (r.trader.name) VA_CHECK(name_check(*r.trader.name));
  t.trader_name = r.trader.name ? *r.trader.name : r.trader.normalized_name;
  t.trader = r.trader.normalized_name;
  if (r.map) {
    VA_CHECK(id_check(r.map->normalized_name));
    if (r.map->name) VA_CHECK(name_check(*r.map->name));
    t.map.emplace(r.map->normalized_name);
    if (r.map->name) t.map_name.emplace(*r.map->name);
  }
  VA_CHECK(list_check(r.task_requirements.size()));
  t.requires_.reserve(r.task_requirements.size());
  for (auto& q : r.task_requirements) {
    if (!q || !q->task.id) continue;
    TaskRequirement req;
    VA_CHECK(convert_texts(q->status, req.status));
    VA_CHECK(id_check(*q->task.id));
    req.task_id = *q->task.id;
    t.requires_.push_back(std::move(req));
  }
  VA_CHECK(list_check(r.objectives.size()));
  t.objectives.reserve(r.objectives.size());
  for (auto& o : r.objectives) {
    if (!o) continue;
    VA_CHECK(convert_objective(*o, t.objectives));
  }
  if (r.needed_keys) {
    VA_CHECK(list_check(r.needed_keys->size()));
    t.needed_keys.reserve(r.needed_keys->size());
    for (auto& k : *r.needed_keys) {
      if (!k) continue;
      VA_CHECK(list_check(k->keys.size()));
      NeededKeys nk;
      nk.key_ids.reserve(k->keys.size());
      for (auto& key : k->keys) {
        if (!key || !key->id) continue;
        VA_CHECK(id_check(*key->id));
        nk.key_ids.emplace_back(*key->id);
      }
      if (nk.key_ids.empty()) continue;  // dropped; its map is not looked at
      if (k->map && k->map->normalized_name) {
        VA_CHECK(id_check(*k->map->normalized_name));
        nk.map.emplace(*k->map->normalized_name);
      }
      t.needed_keys.push_back(std::move(nk));
    }
  }
  if (r.wiki_link) {
    VA_CHECK(long_check(*r.wiki_link));
    // Links leave the program only over https; anything else is dropped.
    if (r.wiki_link->substr(0, 8) == "https://") t.wiki.emplace(*r.wiki_link);
  }
  VA_CHECK(name_check(r.name));
  t.id = *r.id;
  t.name = r.name;
  t.kappa_required = r.kappa_required.value_or(false);
  t.lightkeeper_required = r.lightkeeper_required.value_or(false);
  t.min_level = r.min_player_level;
  out.push_back(std::move(t));
  return std::nullopt;
}

Check convert_station(RawStation& r, std::vector<HideoutStation>& out) {
  HideoutStation s;
  VA_CHECK(list_check(r.levels.size()));
  s.levels.reserve(r.levels.size());
  for (auto& l : r.levels) {
    if (!l) continue;
    StationLevel level;
    VA_CHECK(list_check(l->item_requirements.size()));
    level.items.reserve(l->item_requirements.size());
    for (auto& q : l->item_requirements) {
      if (!q || !q->item.id) continue;
      LevelRequirement req;
      if (q->attributes) {
        VA_CHECK(list_check(q->attributes->size()));
        for (const auto& a : *q->attributes) {
          if (a && a->type && a->value && *a->type == "foundInRaid" && *a->value == "true") {
            req.found_in_raid = true;
            break;
          }
        }
      }
      VA_CHECK(id_check(*q->item.id));
      req.item_id = *q->item.id;
      req.count = q->count;
      level.items.push_back(std::move(req));
    }
    level.level = l->level;
    s.levels.push_back(std::move(level));
  }
  VA_CHECK(id_check(r.id));
  VA_CHECK(name_check(r.name));
  s.id = r.id;
  s.name = r.name;
  out.push_back(std::move(s));
  return std::nullopt;
}

#undef VA_CHECK

// ---------------------------------------------------------------------------------------------
// Envelope.

// What the typed read builds: the records converted so far and the first check that failed.
// Each record is converted as soon as it has been read, so no list of body records is ever kept;
// the outcome is the same as converting afterwards, because the conversion goes in list order and
// only the top-level list's length check comes before its entries (and wins when it fails).
struct Body {
  Dataset records;
  size_t count = 0;  // entries of the top-level list, nulls included
  Check failed;
};


template <class Raw, class Model, class Read, class Convert>
bool read_top_list(Json& j, std::vector<Model>& out, Body& body, Read read, Convert convert) {
  Raw scratch;
  return j.read_list([&] {
    ++body.count;
    if (j.take_null()) return true;
    reset_optional(scratch);
    if (!read(j, scratch)) return false;
    if (!body.failed && body.count <= kMaxListEntries) body.failed = convert(scratch, out);
    return true;
  });
}

std::string_view wrapper_key(DatasetKind kind) {
  switch (kind) {
    case DatasetKind::Tasks: return "tasks";
    case DatasetKind::Hideout: return "hideoutStations";
    default: return "items";
  }
}

bool read_body_list(Json& j, DatasetKind kind, Body& body) {
  body.count = 0;
  body.failed.reset();
  switch (kind) {
    case DatasetKind::Items:
      return read_top_list<RawItem>(j, body.records.emplace<0>(), body, read_item, convert_item);
    case DatasetKind::Prices:
      return read_top_list<RawPriceItem>(j, body.records.emplace<1>(), body, read_price_item, convert_price);
    case DatasetKind::Tasks:
      return read_top_list<RawTask>(j, body.records.emplace<2>(), body, read_task, convert_task);
    case DatasetKind::Hideout:
      return read_top_list<RawStation>(j, body.records.emplace<3>(), body, read_station, convert_station);
  }
  return false;
}

// The kind's data wrapper: an object with its one key, or an array holding just the list.
bool read_wrapper(Json& j, DatasetKind kind, Body& out) {
  const std::array<FieldDef, 1> fields{{{wrapper_key(kind), true}}};
  return j.read_record(fields, 1, [&](size_t) { return read_body_list(j, kind, out); });
}

// Reads the `errors` value within the nesting limit and tells whether it counts as present:
// anything but null or an empty array does.
bool read_errors(Json& j, bool& present) {
  if (j.take_null()) {
    present = false;
    return true;
  }
  if (j.peek() == '[') {
    // Look for an empty array without consuming anything else.
    Json probe = j;
    probe.eat('[');
    if (probe.eat(']')) {
      j = probe;
      present = false;
      return true;
    }
  }
  present = true;
  return j.skip_value(true);
}

struct Envelope {
  bool has_data = false;  // data present and not null
  bool errors = false;    // errors count as present
};

// Reads the envelope in object or array form. With `kind`, data is read as the kind's wrapper
// into `list`; without (the loose read), data is skipped whatever it holds.
bool read_envelope(Json& j, const DatasetKind* kind, Body* list, Envelope& env) {
  auto data = [&]() {
    if (j.take_null()) {
      env.has_data = false;
      return true;
    }
    env.has_data = true;
    if (kind) return read_wrapper(j, *kind, *list);
    return j.skip_value(false);
  };
  auto errors = [&]() { return read_errors(j, env.errors); };
  static constexpr std::array<FieldDef, 2> fields{{{"data", false}, {"errors", false}}};
  if (!j.read_record(fields, 1, [&](size_t i) { return i == 0 ? data() : errors(); })) return false;
  return j.at_end();
}


bool looks_like_html(std::string_view body) {
  size_t i = 0;
  if (body.size() >= 3 && static_cast<unsigned char>(body[0]) == 0xEF &&
      static_cast<unsigned char>(body[1]) == 0xBB && static_cast<unsigned char>(body[2]) == 0xBF) {
    i = 3;
  }
  while (i < body.size() &&
         (body[i] == ' ' || body[i] == '\t' || body[i] == '\n' || body[i] == '\f' || body[i] == '\r')) {
    ++i;
  }
  return i < body.size() && body[i] == '<';
}

}  // namespace

tl::expected<Dataset, DatasetParseError> parse_dataset(DatasetKind kind, std::string_view body) {
  if (body.size() > kMaxDatasetBody) return tl::unexpected(Code::TooLarge);
  if (looks_like_html(body)) return tl::unexpected(Code::HtmlResponse);

  Body raw;
  Envelope env;
  {
    Json j(body.data(), body.data() + body.size());
    if (!read_envelope(j, &kind, &raw, env)) {
      // The typed read failed; a loose read of the envelope decides which code that is.
      Envelope loose;
      Json l(body.data(), body.data() + body.size());
      if (!read_envelope(l, nullptr, nullptr, loose)) return tl::unexpected(Code::InvalidJson);
      return tl::unexpected(loose.errors ? Code::GraphqlErrors : Code::SchemaMismatch);
    }
  }
  if (env.errors) return tl::unexpected(Code::GraphqlErrors);
  if (!env.has_data) return tl::unexpected(Code::NoData);
  if (raw.count > kMaxListEntries) return tl::unexpected(Code::LimitsExceeded);
  if (raw.failed) return tl::unexpected(*raw.failed);
  return std::move(raw.records);
}

}  // namespace va
