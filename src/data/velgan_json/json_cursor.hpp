#pragma once
// A strict, streaming JSON reader for the community service's documents.
//
// The documents can be tens of megabytes, so they are read in place, one member at a time, and only
// the entry being looked at is turned into a small value model (`EntryModel`). Every byte is still
// checked: a value that is skipped must be valid JSON too, nesting is limited to 127 arrays and
// objects (a container on the 128th level fails before the stack can grow with it), and nothing but
// white space may follow the top-level value.
//
// Failures inside the reader are thrown as `JsonFailure` and caught at the document boundary, where
// they become a failed document; they never leave this module.
#include <cstddef>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace va::velgan_json {

struct JsonFailure {};

// A container opened on this level (the top-level value being the first) fails the document.
inline constexpr int kDepthLimit = 128;

class Cursor {
 public:
  // `depth` is the number of containers already open around the text; it lets an entry that was
  // cut out of a document be read again under the same limit.
  Cursor(const char* begin, const char* end, int depth = 0) : p_(begin), end_(end), depth_(depth) {}

  [[noreturn]] static void fail() { throw JsonFailure{}; }

  const char* pos() const { return p_; }
  int depth() const { return depth_; }

  void skip_ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  // The next byte after white space, or 0 at the end of the text.
  char peek() {
    skip_ws();
    return p_ == end_ ? '\0' : *p_;
  }
  bool at_end() {
    skip_ws();
    return p_ == end_;
  }

  // Opens the container whose bracket is next ('{' or '['); fails on anything else or when the
  // container would stand too deep.
  void open(char bracket);
  // Right after `open`: consumes the closing bracket of an empty container and says so.
  bool close_if_empty(char closing);
  // After a member or element: true after a comma, false after the closing bracket.
  bool next(char closing);
  // Reads a member name and its colon. The view is valid until the next call using `scratch`.
  std::string_view key(std::string& scratch);
  // Reads a string value (the next value must be one).
  std::string_view string(std::string& scratch);
  // Checks and passes over the next value, whatever it is.
  void skip_value();

 private:
  friend class EntryModel;
  std::string_view read_string(std::string& scratch);
  void skip_string();
  std::string_view number();  // the literal, checked against the JSON grammar
  void literal(std::string_view word);

  const char* p_;
  const char* end_;
  int depth_;
  bool number_may_overflow_ = false;  // set by `number`
};

// The first byte from `p` that ends plain string text: a quote, a backslash or a control character.
const char* scan_plain_text(const char* p, const char* end);

enum class JsonKind : std::uint8_t { Null, Bool, Number, String, Array, Object };

// Decoded strings that do not stand in the document as they are (those with escapes) are kept here;
// blocks are never moved, so views into them stay valid until `reset`.
class StringArena {
 public:
  std::string_view store(std::string_view text);
  void reset();

 private:
  static constexpr std::size_t kBlockSize = 65536;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::unique_ptr<char[]>> big_;
  std::size_t current_ = 0;
  std::size_t used_ = 0;
};

class EntryModel;

// Which members of an entry the conversion looks at. Members named here are put into the model
// (their objects, and the objects inside their arrays, by the field's own shape; a field without
// a shape is modelled whole); every other member is still checked as JSON but left out of the
// model, since no rule ever reads it. A rule sees exactly what it would see in a full model.
struct Shape;
struct ShapeField {
  std::string_view name;
  const Shape* shape = nullptr;
};
struct Shape {
  std::vector<ShapeField> fields;
  const ShapeField* find(std::string_view name) const;
};

// A value of an entry's model, or nothing (a missing member). Cheap to copy.
class JsonRef {
 public:
  JsonRef() = default;
  JsonRef(const EntryModel* model, std::uint32_t index) : m_(model), i_(index) {}

  explicit operator bool() const { return m_ != nullptr; }
  JsonKind kind() const;
  bool is(JsonKind k) const { return m_ && kind() == k; }
  bool is_true() const;
  // A string value's text; empty for other kinds.
  std::string_view text() const;
  // A string value's text when it is non-empty, else an empty view (callers test `.empty()`).
  std::string_view nonempty_text() const { return is(JsonKind::String) ? text() : std::string_view{}; }
  // A number's literal as it stands in the document.
  std::string_view literal() const;
  // The last member of that name in an object; nothing for other kinds.
  JsonRef member(std::string_view name) const;
  // Several members at once, in one walk over the object: for each name the last member of that
  // name, or nothing.
  template <std::size_t N>
  std::array<JsonRef, N> pick(const std::array<std::string_view, N>& names) const;

  class iterator {
   public:
    iterator(const EntryModel* m, std::uint32_t i) : m_(m), i_(i) {}
    JsonRef operator*() const { return JsonRef(m_, i_); }
    iterator& operator++();
    bool operator!=(const iterator& o) const { return i_ != o.i_; }

   private:
    const EntryModel* m_;
    std::uint32_t i_;
  };
  // Elements of an array or members of an object, in document order; empty for other kinds.
  iterator begin() const;
  iterator end() const;
  // An object member's name (for values reached by iterating an object).
  std::string_view name() const;

 private:
  const EntryModel* m_ = nullptr;
  std::uint32_t i_ = 0;
};

// The value model of one entry. It is cleared and refilled for every entry, so its memory follows
// the largest single entry, not the document.
class EntryModel {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  struct Node {
    JsonKind kind = JsonKind::Null;
    bool flag = false;  // the value of a Bool
    std::uint32_t first = kNone;  // first child of a container
    std::uint32_t next = kNone;   // next sibling
    std::string_view name;        // member name inside an object
    std::string_view text;        // string text or number literal
  };

  // Reads the next value of the cursor into a fresh model and returns its root; with a shape, only
  // the members it names are modelled.
  JsonRef read(Cursor& c, const Shape* shape = nullptr);
  // Convenience for tests and small values: the whole text must be one JSON value.
  JsonRef parse(std::string_view json);

  const Node& node(std::uint32_t i) const { return nodes_[i]; }

 private:
  std::uint32_t read_value(Cursor& c, const Shape* shape);
  std::string_view keep(std::string_view decoded, const std::string& scratch);

  std::vector<Node> nodes_;
  StringArena arena_;
  std::string scratch_;
};

inline bool same_name(std::string_view a, std::string_view b) {
  // The first byte settles most mismatches without a call.
  return a.size() == b.size() && (a.empty() || (a[0] == b[0] && std::memcmp(a.data(), b.data(), a.size()) == 0));
}

template <std::size_t N>
std::array<JsonRef, N> JsonRef::pick(const std::array<std::string_view, N>& names) const {
  std::array<JsonRef, N> found{};
  if (!m_ || kind() != JsonKind::Object) return found;
  for (std::uint32_t i = m_->node(i_).first; i != EntryModel::kNone; i = m_->node(i).next) {
    std::string_view n = m_->node(i).name;
    for (std::size_t k = 0; k < N; ++k) {
      if (same_name(n, names[k])) {
        found[k] = JsonRef(m_, i);
        break;
      }
    }
  }
  return found;
}

// Checks that a number literal (already grammatical) is a finite JSON number; a literal beyond the
// range of a double makes the value unreadable, as with any strict JSON reader.
double literal_value(std::string_view literal);
// Parses decimal floating-point text (optional sign, digits, optional fraction and exponent; also
// the names of infinity and NaN). Nothing when the text does not parse whole.
bool parse_decimal(std::string_view text, double& out);

}  // namespace va::velgan_json
