#include "logs/wine_registry.hpp"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <vector>

#include "logs/text.hpp"
#include "lib/utf8.hpp"

namespace va {

namespace fs = std::filesystem;

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes one UTF-8 character at `i` into code points (UTF-16 units are produced by the caller);
// an invalid byte counts as U+FFFD.
char32_t next_code_point(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
  if (len == 1 || i + len > s.size() || !is_valid_utf8(s.substr(i, len))) {
    ++i;
    return 0xFFFD;
  }
  char32_t cp = c & (0xFF >> (len + 1));
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += len;
  return cp;
}

void push_utf16(std::u16string& out, char32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(char16_t(0xD800 + (cp >> 10)));
    out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(char16_t(cp));
  }
}

// Reads an escaped string of a registry file up to the unescaped `end` character, the way Wine
// writes them: "\\" and "\<end>" stand for themselves, "\n", "\t" and friends for their control
// characters, "\x" with up to four hex digits and "\" with up to three octal digits for one
// UTF-16 unit. Sets `pos` behind the closing character; false when it is missing.
bool read_escaped(std::string_view s, size_t& pos, char end, std::u16string& out) {
  while (pos < s.size()) {
    char c = s[pos];
    if (c == end) {
      ++pos;
      return true;
    }
    if (c != '\\') {
      push_utf16(out, next_code_point(s, pos));
      continue;
    }
    ++pos;
    if (pos >= s.size()) return false;
    char e = s[pos++];
    switch (e) {
      case 'a': out.push_back(u'\a'); break;
      case 'b': out.push_back(u'\b'); break;
      case 'e': out.push_back(char16_t(0x1b)); break;
      case 'f': out.push_back(u'\f'); break;
      case 'n': out.push_back(u'\n'); break;
      case 'r': out.push_back(u'\r'); break;
      case 't': out.push_back(u'\t'); break;
      case 'v': out.push_back(u'\v'); break;
      case 'x': {
        unsigned v = 0;
        int n = 0;
        while (n < 4 && pos < s.size() && hex_value(s[pos]) >= 0) v = v * 16 + unsigned(hex_value(s[pos++])), ++n;
        if (n == 0) out.push_back(u'x');
        else out.push_back(char16_t(v));
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          unsigned v = unsigned(e - '0');
          int n = 1;
          while (n < 3 && pos < s.size() && s[pos] >= '0' && s[pos] <= '7') v = v * 8 + unsigned(s[pos++] - '0'), ++n;
          out.push_back(char16_t(v));
        } else {
          --pos;
          push_utf16(out, next_code_point(s, pos));
        }
    }
  }
  return false;
}

// UTF-16 to UTF-8; nothing when a surrogate is unpaired. The text ends at the first NUL.
std::optional<std::string> utf16_to_utf8(const std::u16string& in) {
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    char32_t cp = in[i];
    if (cp == 0) break;
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= in.size() || in[i + 1] < 0xDC00 || in[i + 1] > 0xDFFF) return std::nullopt;
      cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return std::nullopt;
    }
    append_utf8(out, cp);
  }
  return out;
}

// Case-insensitive comparison of two UTF-16 names (ASCII letters folded).
bool names_equal(const std::u16string& a, std::string_view b_utf8) {
  std::u16string b;
  for (size_t i = 0; i < b_utf8.size();) push_utf16(b, next_code_point(b_utf8, i));
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'A' && x <= u'Z') x = char16_t(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z') y = char16_t(y - u'A' + u'a');
    if (x != y) return false;
  }
  return true;
}

// The bytes of a "hex(1):aa,bb,…" value (a string value Wine could not write as text), with its
// continuation lines.
std::optional<std::u16string> read_hex_string(std::string_view text, size_t& pos) {
  std::vector<uint8_t> bytes;
  for (;;) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == ',')) ++pos;
    if (pos < text.size() && text[pos] == '\\') {
      // The value goes on at the next line.
      size_t nl = text.find('\n', pos);
      if (nl == std::string_view::npos) return std::nullopt;
      pos = nl + 1;
      continue;
    }
    if (pos + 1 < text.size() && hex_value(text[pos]) >= 0 && hex_value(text[pos + 1]) >= 0) {
      bytes.push_back(uint8_t(hex_value(text[pos]) * 16 + hex_value(text[pos + 1])));
      pos += 2;
      continue;
    }
    break;
  }
  if (bytes.size() < 2) return std::nullopt;
  std::u16string out;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) out.push_back(char16_t(bytes[i] | (bytes[i + 1] << 8)));
  return out;
}

}  // namespace

std::optional<std::string> find_registry_string(std::string_view text, std::string_view key, std::string_view value) {
  bool in_key = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(pos, end - pos);
    size_t next = end + 1;
    if (!line.empty() && line[0] == '[') {
      if (in_key) return std::nullopt;  // the key's section ended without the value
      size_t p = 1;
      std::u16string name;
      in_key = read_escaped(line, p, ']', name) && names_equal(name, key);
    } else if (in_key && !line.empty() && (line[0] == '"' || line[0] == '@')) {
      size_t p = 0;
      std::u16string vname;
      if (line[0] == '@') {
        p = 1;
      } else {
        p = 1;
        if (!read_escaped(line, p, '"', vname)) {
          pos = next;
          continue;
        }
      }
      bool match = line[0] == '@' ? value.empty() : names_equal(vname, value);
      if (match && p < line.size() && line[p] == '=') {
        ++p;
        std::u16string data;
        if (p < line.size() && line[p] == '"') {
          ++p;
          if (!read_escaped(line, p, '"', data)) return std::nullopt;
          return utf16_to_utf8(data);
        }
        if (line.substr(p, 7) == "hex(1):") {
          size_t hp = pos + p + 7;
          auto units = read_hex_string(text, hp);
          if (!units) return std::nullopt;
          return utf16_to_utf8(*units);
        }
        return std::nullopt;  // a value of another type
      }
    }
    pos = next;
  }
  return std::nullopt;
}

std::optional<std::string> read_registry_string(const fs::path& prefix, RegistryHive hive, std::string_view key,
                                                std::string_view value) {
  fs::path file = prefix / (hive == RegistryHive::LocalMachine ? "system.reg" : "user.reg");
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  // The files are written with doubled backslashes inside section names; the wanted key is given
  // as the registry names it, with single ones.
  return find_registry_string(text, key, value);
}

std::optional<fs::path> wine_path_to_unix(const fs::path& prefix, std::string_view p) {
  if (p.substr(0, 4) == "\\\\?\\" || p.substr(0, 4) == "//?/") p.remove_prefix(4);
  if (!p.empty() && p[0] == '/') return fs::path(std::string(p));
  if (p.size() < 2 || p[1] != ':') return std::nullopt;
  char d = p[0];
  if (d >= 'A' && d <= 'Z') d = char(d - 'A' + 'a');
  if (d < 'a' || d > 'z') return std::nullopt;
  if (p.size() > 2 && p[2] != '\\' && p[2] != '/') return std::nullopt;  // drive-relative
  fs::path base = prefix / "dosdevices" / (std::string(1, d) + ":");
  std::error_code ec;
  if (fs::exists(base, ec)) {
    // Through the drive link to the folder it names, so that the path shown to the user and
    // compared with others is the folder's own ("…/drive_c/Games", not "…/dosdevices/c:/Games").
    fs::path resolved = fs::canonical(base, ec);
    if (!ec) base = resolved;
  } else {
    // Prefixes made without drive links still have their C: drive in the usual place, and Wine
    // maps Z: to the root of the file system.
    if (d == 'c') base = prefix / "drive_c";
    else if (d == 'z') base = "/";
    else return std::nullopt;
  }
  fs::path out = base;
  std::string_view rest = p.substr(2);
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && (rest[i] == '\\' || rest[i] == '/')) ++i;
    size_t start = i;
    while (i < rest.size() && rest[i] != '\\' && rest[i] != '/') ++i;
    if (i > start) out /= std::string(rest.substr(start, i - start));
  }
  return out;
}

}  // namespace va
