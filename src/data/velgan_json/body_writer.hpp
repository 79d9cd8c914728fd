#pragma once
// Compact JSON writing straight into the body text: no white space between tokens, strings escaped
// the standard way, whole numbers as JSON integers.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "data/velgan_json/json_cursor.hpp"

namespace va::velgan_json {

inline void write_text(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* end = s.data() + s.size();
  const char* run = s.data();
  const char* first_stop = scan_plain_text(run, end);
  if (first_stop == end) {
    // Nothing to escape, the usual case.
    out.push_back('"');
    out.append(run, s.size());
    out.push_back('"');
    return;
  }
  out.push_back('"');
  for (;;) {
    // The bytes that need an escape are exactly those that end plain text in a JSON string.
    const char* stop = scan_plain_text(run, end);
    out.append(run, stop);
    if (stop == end) break;
    unsigned char c = static_cast<unsigned char>(*stop);
    run = stop + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.push_back('"');
}

inline void write_opt_text(std::string& out, const std::optional<std::string_view>& s) {
  if (s) write_text(out, *s);
  else out += "null";
}

inline void write_integer(std::string& out, std::int64_t v) {
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof(buf), v);
  (void)ec;
  out.append(buf, p);
}

inline void write_opt_integer(std::string& out, const std::optional<std::int64_t>& v) {
  if (v) write_integer(out, *v);
  else out += "null";
}

inline void write_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

// Writes `"name":` with a leading comma unless it opens the object.
inline void write_key(std::string& out, std::string_view quoted_name_colon, bool first = false) {
  if (!first) out.push_back(',');
  out += quoted_name_colon;
}

}  // namespace va::velgan_json
