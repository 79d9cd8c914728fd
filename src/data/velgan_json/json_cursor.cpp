/*
 * Reads JSON by hand and checks it on the way. Cursor walks a byte range, and Cursor::fail ends
 * the read on any grammar error. EntryModel::read turns one value under the cursor into a flat
 * vector of nodes. An optional Shape limits which members are kept, and JsonRef addresses one node
 * by index. Texts without escapes stay as views into the document, while decoded texts are copied
 * into the StringArena. Each read clears the nodes and the arena, so refs and views from an
 * earlier entry must not be used after the next read.
 */
#include "data/velgan_json/json_cursor.hpp"
#include "lib/utf8.hpp"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include <simdjson.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace va::velgan_json {

namespace {

// Bytes that end the fast scan of a string: the closing quote, an escape and control characters.
struct StringStops {
  // Built at compile time: every byte below 0x20, the quote and the backslash stop the scan; bytes
  // of 0x80 and above never do.
  bool stop[256] = {};
  constexpr StringStops() {
    for (int i = 0; i < 0x20; ++i) stop[i] = true;
    stop[static_cast<unsigned char>('"')] = true;
    stop[static_cast<unsigned char>('\\')] = true;
  }
};
constexpr StringStops kStops{};

}  // namespace

const char* scan_plain_text(const char* p, const char* end) {
#if defined(__SSE2__)
  // Sixteen bytes at a time while they are there; texts are mostly plain.
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i control = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                               _mm_cmpeq_epi8(_mm_max_epu8(x, control), control));
    int mask = _mm_movemask_epi8(hit);
    // The lowest set bit of the mask is the first stopping byte; for example, mask 0b100 returns p
    // + 2.
    if (mask) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p != end && !kStops.stop[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the four hex digits of a \u escape whose 'u' has just been passed.
std::uint32_t read_hex4(const char*& p, const char* end) {
  // Fewer than four bytes left, or any non-hex digit, fails; for example "00e9" reads as 0xE9 and
  // p moves past it.
  if (end - p < 4) Cursor::fail();
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    int d = hex_digit(p[i]);
    if (d < 0) Cursor::fail();
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  p += 4;
  return v;
}

// Reads one escape whose backslash has just been passed. Surrogates must come in proper pairs:
// a lone half cannot be turned into UTF-8 text.
std::uint32_t read_escape(const char*& p, const char* end) {
  if (p == end) Cursor::fail();
  char e = *p++;
  switch (e) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'u': {
      std::uint32_t cp = read_hex4(p, end);
      // A low half with no high half before it fails.
      if (cp >= 0xDC00 && cp <= 0xDFFF) Cursor::fail();
      if (cp >= 0xD800 && cp <= 0xDBFF) {
        if (end - p < 2 || p[0] != '\\' || p[1] != 'u') Cursor::fail();
        p += 2;
        std::uint32_t lo = read_hex4(p, end);
        if (lo < 0xDC00 || lo > 0xDFFF) Cursor::fail();
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
      }
      return cp;
    }
    default:
      Cursor::fail();
  }
}

locale_t c_locale() {
  // Made once: a "C" locale, so that strtod_l reads '.' as the decimal point whatever the process
  // locale is.
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return loc;
}

// from_chars reports values beyond a double's range without a value; the C library tells an
// overflow (infinity) from an underflow (zero or a subnormal) for those rare texts.
double out_of_range_value(std::string_view text) {
  // The copy gives strtod_l the NUL-terminated text it needs.
  std::string copy(text);
  return strtod_l(copy.c_str(), nullptr, c_locale());
}

}  // namespace

void Cursor::open(char bracket) {
  skip_ws();
  if (p_ == end_ || *p_ != bracket) fail();
  // The check comes before the increment, so depth_ stays below kDepthLimit; this bounds the
  // closers array in skip_value.
  if (depth_ + 1 >= kDepthLimit) fail();
  ++depth_;
  ++p_;
}

bool Cursor::close_if_empty(char closing) {
  skip_ws();
  if (p_ != end_ && *p_ == closing) {
    ++p_;
    --depth_;
    return true;
  }
  return false;
}

// A comma keeps the container open, and its closing byte closes it and lowers the depth; anything
// else, such as a missing comma, fails.
bool Cursor::next(char closing) {
  skip_ws();
  if (p_ == end_) fail();
  if (*p_ == ',') {
    ++p_;
    return true;
  }
  if (*p_ == closing) {
    ++p_;
    --depth_;
    return false;
  }
  fail();
}

// The returned view points into the document or into scratch, so it is valid only until scratch is
// used again.
std::string_view Cursor::key(std::string& scratch) {
  skip_ws();
  if (p_ == end_ || *p_ != '"') fail();
  std::string_view k = read_string(scratch);
  skip_ws();
  if (p_ == end_ || *p_ != ':') fail();
  ++p_;
  return k;
}

std::string_view Cursor::string(std::string& scratch) {
  skip_ws();
  if (p_ == end_ || *p_ != '"') fail();
  return read_string(scratch);
}

// Expects p_ on the opening quote. With no escape, it returns a view into the document and leaves
// scratch untouched. Otherwise scratch gets the plain prefix, the decoded escapes and the runs
// between them. EntryModel::keep relies on this to tell the two cases apart.
std::string_view Cursor::read_string(std::string& scratch) {
  const char* start = ++p_;
  p_ = scan_plain_text(p_, end_);
  if (p_ == end_) fail();
  if (*p_ == '"') {
    std::string_view v(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    return v;
  }
  if (*p_ != '\\') fail();  // a raw control character
  scratch.assign(start, p_);
  for (;;) {
    if (p_ == end_) fail();
    unsigned char ch = static_cast<unsigned char>(*p_);
    if (ch == '"') {
      ++p_;
      return scratch;
    }
    if (ch == '\\') {
      ++p_;
      va::append_utf8(scratch, static_cast<char32_t>(read_escape(p_, end_)));
      continue;
    }
    if (ch < 0x20) fail();
    const char* run = p_;
    p_ = scan_plain_text(p_, end_);
    scratch.append(run, p_);
  }
}

// Escapes are still checked, surrogate pairs included, but nothing is kept.
void Cursor::skip_string() {
  ++p_;
  for (;;) {
    p_ = scan_plain_text(p_, end_);
    if (p_ == end_) fail();
    char ch = *p_;
    if (ch == '"') {
      ++p_;
      return;
    }
    if (ch != '\\') fail();
    ++p_;
    (void)read_escape(p_, end_);
  }
}

// Follows the JSON number grammar. "-", "1." and "1e" fail, and "01" stops after the 0, leaving
// the 1 for the caller's next() to reject. Only the range check of literal_value, done by callers
// when the flag is set, rejects values such as "1e400".
std::string_view Cursor::number() {
  const char* start = p_;
  number_may_overflow_ = false;
  if (p_ != end_ && *p_ == '-') ++p_;
  if (p_ == end_) fail();
  if (*p_ == '0') {
    ++p_;
  } else if (*p_ >= '1' && *p_ <= '9') {
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  } else {
    fail();
  }
  if (p_ != end_ && *p_ == '.') {
    ++p_;
    if (p_ == end_ || *p_ < '0' || *p_ > '9') fail();
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  }
  if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
    number_may_overflow_ = true;
    ++p_;
    if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_ || *p_ < '0' || *p_ > '9') fail();
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
  }
  // Only an exponent or a very long literal can leave a double's range.
  if (p_ - start > 300) number_may_overflow_ = true;
  return {start, static_cast<std::size_t>(p_ - start)};
}

void Cursor::literal(std::string_view word) {
  // Only the word's own bytes are compared: "truex" passes here, and the 'x' fails at the
  // following next().
  if (static_cast<std::size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
    fail();
  p_ += word.size();
}

// Example for {"a":[1,2]}: the object is opened, the key "a" is passed, then the array is opened
// and its elements are read. next(']') then pops the array, and next('}') pops the object.
void Cursor::skip_value() {
  // One loop instead of a call per value: the containers opened on the way are remembered by one
  // byte each (the depth limit bounds them), and a value is checked as it is passed.
  char closers[kDepthLimit];
  int open_count = 0;
  for (;;) {
    // A value is expected here.
    skip_ws();
    if (p_ == end_) fail();
    switch (*p_) {
      case '{':
        open('{');
        if (close_if_empty('}')) break;
        closers[open_count++] = '}';
        skip_ws();
        if (p_ == end_ || *p_ != '"') fail();
        skip_string();
        skip_ws();
        if (p_ == end_ || *p_ != ':') fail();
        ++p_;
        continue;
      case '[':
        open('[');
        if (close_if_empty(']')) break;
        closers[open_count++] = ']';
        continue;
      case '"':
        skip_string();
        break;
      case 't':
        literal("true");
        break;
      case 'f':
        literal("false");
        break;
      case 'n':
        literal("null");
        break;
      default: {
        std::string_view lit = number();
        // Skipped numbers get the same range check as modelled ones, so a value fails the document
        // whether or not a shape keeps it.
        if (number_may_overflow_) (void)literal_value(lit);
        break;
      }
    }
    // A value has ended: close what it ended, then go on with the next member or element.
    for (;;) {
      if (open_count == 0) return;
      char closing = closers[open_count - 1];
      if (!next(closing)) {
        --open_count;
        continue;
      }
      // After a comma inside an object, the next member's key and colon are passed here, so the
      // outer loop always starts on a value.
      if (closing == '}') {
        skip_ws();
        if (p_ == end_ || *p_ != '"') fail();
        skip_string();
        skip_ws();
        if (p_ == end_ || *p_ != ':') fail();
        ++p_;
      }
      break;
    }
  }
}

std::string_view StringArena::store(std::string_view text) {
  // A text longer than a block gets an allocation of its own. Shorter texts go into the current
  // block, then into the next kept block once it is full, and into a new block only when none is
  // left. Views stay valid until reset.
  if (text.size() > kBlockSize) {
    // A text longer than a block gets a block of its own, dropped at the next reset.
    big_.push_back(std::make_unique<char[]>(text.size()));
    std::memcpy(big_.back().get(), text.data(), text.size());
    return {big_.back().get(), text.size()};
  }
  if (blocks_.empty() || used_ + text.size() > kBlockSize) {
    if (current_ + 1 < blocks_.size() && !blocks_.empty()) {
      ++current_;
    } else {
      blocks_.push_back(std::make_unique<char[]>(kBlockSize));
      current_ = blocks_.size() - 1;
    }
    used_ = 0;
  }
  char* dst = blocks_[current_].get() + used_;
  std::memcpy(dst, text.data(), text.size());
  used_ += text.size();
  return {dst, text.size()};
}

void StringArena::reset() {
  big_.clear();
  // Up to four blocks are kept for reuse and are written over by later stores, so every earlier
  // view becomes invalid.
  if (blocks_.size() > 4) blocks_.resize(4);
  current_ = 0;
  used_ = 0;
}

// Reads the node directly, so it needs a ref that belongs to a model.
JsonKind JsonRef::kind() const { return m_->node(i_).kind; }
bool JsonRef::is_true() const { return m_ && kind() == JsonKind::Bool && m_->node(i_).flag; }

std::string_view JsonRef::text() const {
  if (!m_) return {};
  const auto& n = m_->node(i_);
  return n.kind == JsonKind::String ? n.text : std::string_view{};
}

std::string_view JsonRef::literal() const {
  if (!m_) return {};
  const auto& n = m_->node(i_);
  return n.kind == JsonKind::Number ? n.text : std::string_view{};
}

std::string_view JsonRef::name() const { return m_ ? m_->node(i_).name : std::string_view{}; }

JsonRef JsonRef::member(std::string_view name) const {
  if (!m_ || kind() != JsonKind::Object) return {};
  JsonRef found;
  // Every member is visited, and the last match wins, so a repeated name gives its last value.
  for (std::uint32_t i = m_->node(i_).first; i != EntryModel::kNone; i = m_->node(i).next) {
    if (same_name(m_->node(i).name, name)) found = JsonRef(m_, i);
  }
  return found;
}

JsonRef::iterator& JsonRef::iterator::operator++() {
  i_ = m_->node(i_).next;
  return *this;
}

JsonRef::iterator JsonRef::begin() const {
  if (!m_) return {nullptr, EntryModel::kNone};
  const auto& n = m_->node(i_);
  // A scalar, or a ref without a model, gives the end iterator, so a range-for over it runs zero
  // times.
  if (n.kind != JsonKind::Array && n.kind != JsonKind::Object) return {m_, EntryModel::kNone};
  return {m_, n.first};
}

JsonRef::iterator JsonRef::end() const { return {m_, EntryModel::kNone}; }

std::string_view EntryModel::keep(std::string_view decoded, const std::string& scratch) {
  // A text without escapes is a view into the document, which outlives the model.
  if (decoded.data() != scratch.data()) return decoded;
  return arena_.store(decoded);
}

const ShapeField* Shape::find(std::string_view name) const {
  for (const ShapeField& f : fields)
    if (same_name(f.name, name)) return &f;
  return nullptr;
}

JsonRef EntryModel::read(Cursor& c, const Shape* shape) {
  // Clearing here invalidates every JsonRef and arena view of the previous entry.
  nodes_.clear();
  arena_.reset();
  std::uint32_t root = read_value(c, shape);
  return JsonRef(this, root);
}

JsonRef EntryModel::parse(std::string_view json) {
  // Unlike read, this checks the UTF-8 of the whole text and requires the cursor to be at its end
  // after the value.
  if (!simdjson::validate_utf8(json.data(), json.size())) Cursor::fail();
  Cursor c(json.data(), json.data() + json.size());
  JsonRef root = read(c, nullptr);
  if (!c.at_end()) Cursor::fail();
  return root;
}

std::uint32_t EntryModel::read_value(Cursor& c, const Shape* shape) {
  char ch = c.peek();
  auto idx = static_cast<std::uint32_t>(nodes_.size());
  // The index is taken before the children are read, so a parent precedes its children. Because
  // the vector may reallocate during the recursion, the code reaches nodes through nodes_[idx] and
  // never holds a reference.
  nodes_.emplace_back();
  switch (ch) {
    case '{': {
      nodes_[idx].kind = JsonKind::Object;
      c.open('{');
      if (c.close_if_empty('}')) break;
      std::uint32_t prev = kNone;
      do {
        std::string_view key = c.key(scratch_);
        const Shape* child_shape = nullptr;
        if (shape) {
          const ShapeField* field = shape->find(key);
          // With a shape, members not named in it are checked and skipped and leave no node. A
          // field whose shape is null keeps its value whole.
          if (!field) {
            c.skip_value();
            continue;
          }
          child_shape = field->shape;
        }
        std::string_view name = keep(key, scratch_);
        std::uint32_t child = read_value(c, child_shape);
        // The name is set only after the child is read, because the child's index is known only
        // then.
        nodes_[child].name = name;
        if (prev == kNone)
          nodes_[idx].first = child;
        else
          nodes_[prev].next = child;
        prev = child;
      } while (c.next('}'));
      break;
    }
    case '[': {
      nodes_[idx].kind = JsonKind::Array;
      c.open('[');
      if (c.close_if_empty(']')) break;
      std::uint32_t prev = kNone;
      do {
        // An array's elements take the array's shape.
        std::uint32_t child = read_value(c, shape);
        if (prev == kNone)
          nodes_[idx].first = child;
        else
          nodes_[prev].next = child;
        prev = child;
      } while (c.next(']'));
      break;
    }
    case '"': {
      std::string_view t = keep(c.read_string(scratch_), scratch_);
      nodes_[idx].kind = JsonKind::String;
      nodes_[idx].text = t;
      break;
    }
    case 't':
      c.literal("true");
      nodes_[idx].kind = JsonKind::Bool;
      nodes_[idx].flag = true;
      break;
    case 'f':
      c.literal("false");
      nodes_[idx].kind = JsonKind::Bool;
      break;
    case 'n':
      c.literal("null");
      break;
    default: {
      std::string_view lit = c.number();
      // The number is kept as its literal text; only values flagged by number() pay for a
      // conversion, which rejects values that overflow.
      if (c.number_may_overflow_) (void)literal_value(lit);
      nodes_[idx].kind = JsonKind::Number;
      nodes_[idx].text = lit;
      break;
    }
  }
  return idx;
}

double literal_value(std::string_view literal) {
  double v = 0;
  auto [ptr, ec] = std::from_chars(literal.data(), literal.data() + literal.size(), v);
  // On overflow or underflow, strtod_l decides. For example, "1e400" gives infinity and fails,
  // while "1e-400" gives zero or a subnormal and is accepted.
  if (ec == std::errc::result_out_of_range) v = out_of_range_value(literal);
  else if (ec != std::errc() || ptr != literal.data() + literal.size()) Cursor::fail();
  if (!std::isfinite(v)) Cursor::fail();
  return v;
}

bool parse_decimal(std::string_view text, double& out) {
  // from_chars does not take a leading '+', so one is removed here; "++1" and "+-1" are refused.
  // The whole text must be consumed, and a refusal is reported as false rather than by fail.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return false;
  }
  if (text.empty()) return false;
  double v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ptr != text.data() + text.size()) return false;
  if (ec == std::errc::result_out_of_range) v = out_of_range_value(text);
  else if (ec != std::errc()) return false;
  out = v;
  return true;
}

}  // namespace va::velgan_json
