// Normalising a relay address the way web browsers read addresses: the scheme and host in lower
// case, international host names in their ASCII form, numeric hosts in their canonical form, the
// default port dropped, dot segments resolved and unsafe path bytes percent-encoded. libcurl's
// URL parser splits and checks the host and port; the steps around it are the ones a browser
// takes that libcurl does not.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <idn2.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "app_config/remote_config.hpp"

namespace va {

namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlTextDeleter {
  void operator()(char* p) const { curl_free(p); }
};

std::optional<std::string> curl_part(CURLU* u, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(u, part, &raw, 0) != CURLUE_OK || !raw) return std::nullopt;
  std::unique_ptr<char, CurlTextDeleter> owned(raw);
  return std::string(raw);
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool is_forbidden_domain_byte(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  for (char f : std::string_view("#%/:<>?@[\\]^|"))
    if (c == static_cast<unsigned char>(f)) return true;
  return false;
}

// One part of a numeric host: decimal, "0x" hexadecimal or leading-zero octal.
std::optional<uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  uint64_t value = 0;
  for (char c : part) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (radix == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (radix == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return std::nullopt;
    if (d >= radix) return std::nullopt;
    value = value * radix + static_cast<uint64_t>(d);
    if (value > 0xFFFFFFFFull) value = 0x100000000ull;  // too large either way; stop growing
  }
  return value;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    out.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return out;
}

// Whether a host is meant as a number: its last label (a trailing empty one aside) is all digits
// or a "0x" hexadecimal number.
bool ends_in_number(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
    return last.substr(2).find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
  return false;
}

std::optional<std::string> ipv4_host(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// "[…]" with the longest run of zero pieces (the first of equals, at least two) compressed and
// the pieces in lower-case hexadecimal without leading zeros.
std::optional<std::string> ipv6_host(const std::string& inner) {
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(AF_INET6, inner.c_str(), bytes.data()) != 1) return std::nullopt;
  std::array<uint16_t, 8> pieces{};
  for (size_t i = 0; i < 8; ++i) pieces[i] = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (pieces[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static const char* kHex = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && pieces[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    uint16_t v = pieces[i];
    do {
      piece.insert(piece.begin(), kHex[v & 0xF]);
      v >>= 4;
    } while (v);
    out += piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

std::optional<std::string> domain_host(const std::string& decoded) {
  bool ascii = true;
  for (unsigned char c : decoded) ascii = ascii && c < 0x80;
  std::string host;
  if (ascii && lower(decoded).find("xn--") == std::string::npos) {
    host = lower(decoded);
  } else {
    // International names (and names already in their ASCII form) go through the IDNA mapping
    // that browsers use: case folding, normalisation and the ASCII-compatible encoding.
    char* out = nullptr;
    if (idn2_lookup_u8(reinterpret_cast<const uint8_t*>(decoded.c_str()), reinterpret_cast<uint8_t**>(&out),
                       IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT) != IDN2_OK ||
        !out)
      return std::nullopt;
    host = out;
    idn2_free(out);
    host = lower(host);
  }
  if (host.empty()) return std::nullopt;
  for (unsigned char c : host)
    if (is_forbidden_domain_byte(c)) return std::nullopt;
  if (ends_in_number(host)) return ipv4_host(host);
  return host;
}

bool in_path_encode_set(unsigned char c) {
  return c < 0x21 || c > 0x7E || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '`' || c == '{' ||
         c == '}';
}

std::string encode_path_segment(std::string_view seg) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : seg) {
    if (in_path_encode_set(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

bool single_dot(std::string_view s) { return s == "." || lower(s) == "%2e"; }
bool double_dot(std::string_view s) {
  std::string l = lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// The path with dot segments resolved and every segment percent-encoded; "/" when empty.
std::string normalise_path(std::string_view path) {
  if (path.empty()) return "/";
  auto segments = split(path.substr(1), '/');
  std::vector<std::string> out;
  for (size_t i = 0; i < segments.size(); ++i) {
    bool last = i + 1 == segments.size();
    if (double_dot(segments[i])) {
      if (!out.empty()) out.pop_back();
      if (last) out.emplace_back();
    } else if (single_dot(segments[i])) {
      if (last) out.emplace_back();
    } else {
      out.push_back(encode_path_segment(segments[i]));
    }
  }
  std::string joined = "/";
  for (size_t i = 0; i < out.size(); ++i) {
    if (i) joined += '/';
    joined += out[i];
  }
  return joined;
}

}  // namespace

std::optional<std::string> normalise_relay_url(std::string_view text) {
  // Leading and trailing control characters and blanks go, and so do tabs and line breaks inside.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') input += c;

  size_t colon = input.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  std::string scheme = lower(std::string_view(input).substr(0, colon));
  if (scheme != "https") return std::nullopt;

  std::string_view rest = std::string_view(input).substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  // Query and fragment are dropped; each also ends the host and the path.
  rest = rest.substr(0, rest.find('#'));
  rest = rest.substr(0, rest.find('?'));
  std::string body(rest);
  for (char& c : body)
    if (c == '\\') c = '/';

  size_t slash = body.find('/');
  std::string authority = body.substr(0, slash);
  std::string path = slash == std::string::npos ? std::string() : body.substr(slash);
  size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    // A user name or a password is refused; an empty "@" or ":@" carries neither.
    std::string userinfo = authority.substr(0, at);
    if (!userinfo.empty() && userinfo != ":") return std::nullopt;
    authority = authority.substr(at + 1);
  }
  if (authority.empty()) return std::nullopt;

  std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
  if (!u) return std::nullopt;
  std::string probe = "https://" + authority + "/";
  if (curl_url_set(u.get(), CURLUPART_URL, probe.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto raw_host = curl_part(u.get(), CURLUPART_HOST);
  if (!raw_host || raw_host->empty()) return std::nullopt;
  auto port = curl_part(u.get(), CURLUPART_PORT);

  std::optional<std::string> host;
  if (raw_host->front() == '[') {
    if (raw_host->size() < 2 || raw_host->back() != ']') return std::nullopt;
    host = ipv6_host(raw_host->substr(1, raw_host->size() - 2));
  } else {
    host = domain_host(*raw_host);
  }
  if (!host) return std::nullopt;

  std::string out = "https://" + *host;
  if (port && *port != "443") out += ":" + *port;
  std::string norm = normalise_path(path);
  constexpr std::string_view kManifest = "/manifest.json";
  if (norm.size() >= kManifest.size() && norm.compare(norm.size() - kManifest.size(), kManifest.size(), kManifest) == 0)
    norm = strip_manifest_name(norm);
  out += norm;
  if (out.back() != '/') out += '/';
  return out;
}

}  // namespace va
