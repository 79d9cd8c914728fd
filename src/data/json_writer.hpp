#pragma once
// A small JSON text writer for the large data replies. Writing records straight to text keeps a
// 20,000-item reply to a few milliseconds, where building a JSON value tree first costs tens.
// Member order is the order of the calls; texts are written as UTF-8 with the escapes JSON needs.
#include <algorithm>
#include <array>
#include <memory>
#include <charconv>
#include <cstring>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace va {

class JsonWriter {
 public:
  std::string take() { return std::string(buf_.get(), len_); }
  std::vector<uint8_t> take_bytes() {
    return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(buf_.get()),
                                reinterpret_cast<const uint8_t*>(buf_.get()) + len_);
  }
  void reserve(size_t n) {
    if (cap_ < n) grow(n);
  }

  void begin_object() {
    comma();
    put('{');
    first_ = true;
  }
  void end_object() {
    put('}');
    first_ = false;
  }
  void begin_array() {
    comma();
    put('[');
    first_ = true;
  }
  void end_array() {
    put(']');
    first_ = false;
  }
  // The member name; the value call that follows writes no comma of its own.
  void key(std::string_view k) {
    comma();
    string_body(k);
    put(':');
    first_ = true;
  }

  void value(std::string_view s) {
    comma();
    string_body(s);
  }
  void value(const std::string& s) { value(std::string_view(s)); }
  void value(const char* s) { value(std::string_view(s)); }
  void value(bool b) {
    comma();
    append(b ? std::string_view("true") : std::string_view("false"));
  }
  void value(int64_t v) { number(v); }
  void value(uint64_t v) { number(v); }
  void value(uint32_t v) { number(v); }
  void value(uint8_t v) { number(static_cast<uint32_t>(v)); }
  void null() {
    comma();
    append("null");
  }
  template <class T>
  void value(const std::optional<T>& v) {
    if (v) {
      value(*v);
    } else {
      null();
    }
  }
  void value(const std::vector<std::string>& list) {
    begin_array();
    for (const auto& s : list) value(s);
    end_array();
  }

  template <class T>
  void member(std::string_view k, const T& v) {
    key(k);
    value(v);
  }

 private:
  // Room for n more bytes; the buffer grows by doubling and is trimmed by take().
  char* room(size_t n) {
    if (len_ + n > cap_) grow(std::max(cap_ * 2, len_ + n + 64));
    return buf_.get() + len_;
  }
  // The buffer is left uninitialised: every byte up to len_ is written before it is read.
  void grow(size_t cap) {
    std::unique_ptr<char[]> next(new char[cap]);
    if (len_) std::memcpy(next.get(), buf_.get(), len_);
    buf_ = std::move(next);
    cap_ = cap;
  }
  void put(char c) {
    *room(1) = c;
    ++len_;
  }
  void append(std::string_view s) {
    std::memcpy(room(s.size()), s.data(), s.size());
    len_ += s.size();
  }
  void comma() {
    if (!first_) put(',');
    first_ = false;
  }

  template <class N>
  void number(N v) {
    comma();
    char* p = room(24);
    auto res = std::to_chars(p, p + 24, v);
    len_ += static_cast<size_t>(res.ptr - p);
  }

  static constexpr std::array<bool, 256> escape_table() {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    t['"'] = true;
    t['\\'] = true;
    return t;
  }

  void string_body(std::string_view s) {
    static constexpr auto kEscape = escape_table();
    // Worst case every byte becomes a six-byte escape.
    char* p = room(s.size() * 6 + 2);
    char* const start = p;
    *p++ = '"';
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
      size_t j = i;
      while (j < n && !kEscape[static_cast<unsigned char>(s[j])]) ++j;
      std::memcpy(p, s.data() + i, j - i);
      p += j - i;
      if (j == n) break;
      const auto c = static_cast<unsigned char>(s[j]);
      i = j + 1;
      *p++ = '\\';
      switch (c) {
        case '"': *p++ = '"'; break;
        case '\\': *p++ = '\\'; break;
        case '\n': *p++ = 'n'; break;
        case '\r': *p++ = 'r'; break;
        case '\t': *p++ = 't'; break;
        case '\b': *p++ = 'b'; break;
        case '\f': *p++ = 'f'; break;
        default: {
          static const char* hex = "0123456789abcdef";
          *p++ = 'u';
          *p++ = '0';
          *p++ = '0';
          *p++ = hex[c >> 4];
          *p++ = hex[c & 0xF];
        }
      }
    }
    *p++ = '"';
    len_ += static_cast<size_t>(p - start);
  }

  std::unique_ptr<char[]> buf_;
  size_t cap_ = 0;
  size_t len_ = 0;
  bool first_ = true;
};

}  // namespace va
