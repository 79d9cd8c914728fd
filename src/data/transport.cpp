/*
 * Builds and checks HTTP requests and responses for the data sources and parses HTTP date headers.
 * build_data_request adds the fixed headers, check_data_response turns a fetch outcome into a body
 * or a short error code, and the helpers compare header names and screen header values and bodies.
 * parse_http_date_ms moves a string_view cursor along with read_number and skip_blanks, each
 * consuming only what it accepts.
 */
#include "data/transport.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "lib/rfc3339.hpp"

namespace va {

namespace {

// ASCII case-insensitive equality, used for header names and for weekday, month and zone words.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Consumes at least min_digits and at most max_digits digits; on failure s is left untouched. The
// callers allow at most four digits, so the value cannot overflow.
bool read_number(std::string_view& s, size_t min_digits, size_t max_digits, int64_t& out) {
  size_t n = 0;
  int64_t v = 0;
  while (n < s.size() && n < max_digits && std::isdigit(static_cast<unsigned char>(s[n]))) {
    v = v * 10 + (s[n] - '0');
    ++n;
  }
  if (n < min_digits) return false;
  s.remove_prefix(n);
  out = v;
  return true;
}

// Skips spaces and tabs only; with required set, at least one must be there.
bool skip_blanks(std::string_view& s, bool required) {
  size_t n = 0;
  while (n < s.size() && (s[n] == ' ' || s[n] == '\t')) ++n;
  s.remove_prefix(n);
  return !required || n > 0;
}

}  // namespace

DataRequest build_data_request(const DataService& svc, std::string url,
                               std::optional<std::pair<std::string, std::string>> extra) {
  DataRequest r;
  r.url = std::move(url);
  // Headers go out in this order, the optional extra one last.
  r.headers.emplace_back("User-Agent", svc.user_agent);
  r.headers.emplace_back("Accept", "application/json");
  if (extra) r.headers.push_back(std::move(*extra));
  return r;
}

tl::expected<std::string, std::string> check_data_response(FetchResult outcome) {
  // A failed fetch becomes its error code.
  if (!outcome) return tl::unexpected(fetch_error_code(outcome.error()));
  if (outcome->status == 200) {
    auto type = find_header(outcome->headers, "content-type");
    // A 200 whose content type mentions text/html, in any case, is refused as html_response.
    if (type && lower_ascii(*type).find("text/html") != std::string::npos) {
      return tl::unexpected(std::string("html_response"));
    }
    return std::move(outcome->body);
  }
  // Any other status becomes http_ followed by the number, for example http_503.
  return tl::unexpected("http_" + std::to_string(outcome->status));
}

// The first header whose name matches regardless of case wins.
std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

// Refuses control characters other than tab, and DEL; bytes from 0x80 up pass.
bool safe_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7F;
  });
}

// True only if the first character after leading spaces, tabs, newlines, form feeds and carriage
// returns is '<'; a blank body gives false.
bool starts_like_html(std::string_view body) {
  for (char c : body) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') continue;
    return c == '<';
  }
  return false;
}

// Accepts an optional three-letter weekday and comma, then a day of one or two digits, a
// three-letter month, a four-digit year, hh:mm with optional :ss, and a zone of GMT, UT, UTC, Z or
// a signed hhmm offset, the parts separated by spaces or tabs. Anything after the zone is refused.
std::optional<int64_t> parse_http_date_ms(std::string_view text) {
  static constexpr std::array<std::string_view, 7> kDays{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string_view s = trim(text);
  // Optional weekday and comma.
  if (s.size() >= 4 && s[3] == ',') {
    bool known = std::any_of(kDays.begin(), kDays.end(), [&](std::string_view d) { return iequals(d, s.substr(0, 3)); });
    if (!known) return std::nullopt;
    s.remove_prefix(4);
    skip_blanks(s, false);
  }
  int64_t day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (!read_number(s, 1, 2, day) || !skip_blanks(s, true)) return std::nullopt;
  if (s.size() < 3) return std::nullopt;
  int month = -1;
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (iequals(kMonths[i], s.substr(0, 3))) month = static_cast<int>(i) + 1;
  }
  if (month < 0) return std::nullopt;
  s.remove_prefix(3);
  if (!skip_blanks(s, true) || !read_number(s, 4, 4, year) || !skip_blanks(s, true)) return std::nullopt;
  if (!read_number(s, 2, 2, hour) || s.empty() || s[0] != ':') return std::nullopt;
  s.remove_prefix(1);
  if (!read_number(s, 2, 2, minute)) return std::nullopt;
  if (!s.empty() && s[0] == ':') {
    s.remove_prefix(1);
    if (!read_number(s, 2, 2, second)) return std::nullopt;
  }
  if (!skip_blanks(s, true)) return std::nullopt;
  int64_t offset_min = 0;
  if (iequals(s, "GMT") || iequals(s, "UT") || iequals(s, "UTC") || s == "Z") {
    offset_min = 0;
  } else if (s.size() == 5 && (s[0] == '+' || s[0] == '-')) {
    std::string_view digits = s.substr(1);
    int64_t hhmm = 0;
    if (!read_number(digits, 4, 4, hhmm) || !digits.empty()) return std::nullopt;
    if (hhmm % 100 > 59) return std::nullopt;
    // Example: +0130 gives 90 minutes, which is subtracted below to reach UTC.
    offset_min = (hhmm / 100) * 60 + hhmm % 100;
    if (s[0] == '-') offset_min = -offset_min;
  } else {
    return std::nullopt;
  }
  static constexpr int kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // February follows the leap-year rule; the table's 29 is not used for it.
  const int max_day = month == 2 ? (leap ? 29 : 28) : kMonthDays[month - 1];
  if (day < 1 || day > max_day || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  // A leap second is folded into second 59.
  if (second == 60) second = 59;
  const int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  const int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offset_min * 60;
  return secs * 1000;
}

}  // namespace va
