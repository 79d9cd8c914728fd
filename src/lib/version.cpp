/*
 * Parses MAJOR.MINOR.PATCH[-PRE][+BUILD] texts strictly and orders them by semantic-versioning
 * precedence. parse_version cuts off build metadata and the pre-release part, then reads the three
 * core numbers through core_piece. compare_versions trims both texts and compares the cores
 * numerically, then the pre-release identifiers through compare_identifier.
 */
#include "lib/version.hpp"

#include <algorithm>
#include <charconv>

namespace va {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<uint64_t> to_u64(std::string_view s) {
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<uint64_t> core_piece(std::string_view s) {
  if (!all_digits(s)) return std::nullopt;
  // Leading zeros are refused, so "01" fails while "0" is accepted.
  if (s.size() > 1 && s[0] == '0') return std::nullopt;
  return to_u64(s);
}

bool valid_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// -1, 0 or 1. Numeric identifiers (digits only, fitting in 64 bits) compare by value and rank
// below alphanumeric ones; others compare by their bytes.
int compare_identifier(const std::string& a, const std::string& b) {
  // A digit run too long for 64 bits gets no value and falls back to byte comparison.
  auto na = all_digits(a) ? to_u64(a) : std::nullopt;
  auto nb = all_digits(b) ? to_u64(b) : std::nullopt;
  if (na && nb) return *na < *nb ? -1 : *na > *nb ? 1 : 0;
  if (na) return -1;
  if (nb) return 1;
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

std::optional<VersionNumber> parse_version(std::string_view text) {
  // Build metadata is cut first, so a dash after '+' is not taken for a pre-release: "1.0.0+b-1"
  // parses as 1.0.0.
  if (auto plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  std::string_view core = text;
  std::optional<std::string_view> pre;
  // Only the first dash splits; later dashes stay inside identifiers, so "1.0.0-rc-1" gives the
  // single identifier "rc-1".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    pre = text.substr(dash + 1);
  }
  VersionNumber v;
  uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    size_t dot = core.find('.', start);
    if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
    auto piece = core.substr(start, i < 2 ? dot - start : std::string_view::npos);
    auto n = core_piece(piece);
    if (!n) return std::nullopt;
    *parts[i] = *n;
    start = dot + 1;
  }
  if (pre) {
    size_t s = 0;
    for (;;) {
      size_t dot = pre->find('.', s);
      auto id = pre->substr(s, dot == std::string_view::npos ? std::string_view::npos : dot - s);
      // Empty identifiers are refused, so "1.0.0-" and "1.0.0-a..b" fail.
      if (!valid_identifier(id)) return std::nullopt;
      v.pre.emplace_back(id);
      if (dot == std::string_view::npos) break;
      s = dot + 1;
    }
  }
  return v;
}

bool compare_versions(std::string_view a, std::string_view b) {
  auto va_ = parse_version(trim(a));
  auto vb = parse_version(trim(b));
  if (!va_ || !vb) return false;
  if (va_->major != vb->major) return va_->major < vb->major;
  if (va_->minor != vb->minor) return va_->minor < vb->minor;
  if (va_->patch != vb->patch) return va_->patch < vb->patch;
  // A release outranks its pre-releases: `a` is older only when it alone has one, as 1.0.0-rc.1
  // before 1.0.0; two equal releases give false.
  if (va_->pre.empty() || vb->pre.empty()) return !va_->pre.empty() && vb->pre.empty();
  size_t n = std::min(va_->pre.size(), vb->pre.size());
  for (size_t i = 0; i < n; ++i) {
    int c = compare_identifier(va_->pre[i], vb->pre[i]);
    if (c != 0) return c < 0;
  }
  // When every shared identifier matches, the shorter list is older: 1.0.0-alpha comes before
  // 1.0.0-alpha.1.
  return va_->pre.size() < vb->pre.size();
}

}  // namespace va
