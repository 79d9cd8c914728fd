/*
 * Parses a screenshot file name in two stages. First a cheap prefix pattern decides whether the
 * name is a game screenshot at all. Then the full pattern captures the date, the time, seven
 * numbers and an optional copy suffix, and strict conversions turn those captures into a
 * ScreenshotFix or into one of the fixed error texts. Both compiled patterns are function-local
 * statics, built on first use and shared by every caller.
 */
#include "screenshot/parse.hpp"

// PCRE2 needs the code unit width before its header; 8 selects the byte-wise API, so the names
// below carry no width suffix.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <charconv>
#include <cmath>
#include <memory>

#include "lib/panic.hpp"

namespace va {

namespace {

// An optional minus, digits and an optional fraction, with no exponent and no plus sign, so "1e5"
// or "+3" make the whole name fail the full pattern.
constexpr const char* kNum = "(-?\\d+(?:\\.\\d+)?)";

// Groups: 1 date, 2 time, 3 to 5 position, 6 to 9 rotation, 10 copy number. Extra "_number"
// segments after the rotation are accepted but not captured.
std::string full_pattern() {
  std::string p = "^(\\d{4}-\\d{2}-\\d{2})\\[(\\d{2}-\\d{2})\\]_";
  p += std::string(kNum) + ", " + kNum + ", " + kNum;
  p += "_";
  p += std::string(kNum) + ", " + kNum + ", " + kNum + ", " + kNum;
  p += "(?:_-?\\d+(?:\\.\\d+)?)*";
  p += "(?: \\((\\d+)\\))?\\.png$";
  return p;
}

// A compiled pattern shared by every thread; each match uses match data of its own. The digit
// class follows Unicode, so digits of other scripts pass the pattern and fail the conversions.
class Pattern {
 public:
  explicit Pattern(const std::string& source) {
    int err = 0;
    PCRE2_SIZE offset = 0;
    // PCRE2_UTF treats pattern and subject as UTF-8.
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.c_str()), source.size(), PCRE2_UTF | PCRE2_UCP, &err,
                          &offset, nullptr);
    if (!code_) VA_FATAL("geçerli regex");
    pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
  }
  ~Pattern() { pcre2_code_free(code_); }
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // Groups 0..n of a match (unset groups empty with `set` false), or none.
  struct Group {
    std::string_view text;
    bool set = false;
  };
  bool match(std::string_view s, Group* groups, int count) const {
    // Match data sized from the pattern holds every group, and it is made per call so concurrent
    // matches share no state.
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
        pcre2_match_data_create_from_pattern(code_, nullptr), pcre2_match_data_free);
    // A negative rc covers both no match and a match error, such as invalid UTF-8 in the subject;
    // both read as no match.
    int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), 0, 0, md.get(), nullptr);
    if (rc < 0) return false;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
    for (int i = 0; i < count; ++i) {
      // Groups numbered at or above rc were not set, as with group 10 for a name without " (n)".
      if (i >= rc || ov[2 * i] == PCRE2_UNSET) {
        groups[i] = {};
        continue;
      }
      // The views point into `s`, so the caller's string must outlive `groups`.
      groups[i] = {s.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]), true};
    }
    return true;
  }

 private:
  pcre2_code* code_ = nullptr;
};

// Only "date[time]_" is checked here, so a name that starts like a screenshot but is malformed
// later becomes an error text rather than NotScreenshot.
const Pattern& prefix_pattern() {
  static const Pattern p("^\\d{4}-\\d{2}-\\d{2}\\[\\d{2}-\\d{2}\\]_");
  return p;
}
const Pattern& name_pattern() {
  static const Pattern p(full_pattern());
  return p;
}

// True for an empty view.
bool ascii_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The result of from_chars is not checked; callers pass only ASCII digits of at most four
// characters.
int to_int(std::string_view s) {
  int v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// 2024 and 2000 are leap years; 1900 is not.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// "%Y-%m-%d %H-%M" read strictly, with the date library's two failure descriptions.
std::optional<std::string> read_minute(std::string_view date, std::string_view time, LocalMinute& out) {
  // Byte offsets fixed by "YYYY-MM-DD" and "HH-MM". A multi-byte Unicode digit shifts them, and
  // that slice then fails the ASCII check.
  std::string_view parts[] = {date.substr(0, 4), date.substr(5, 2), date.substr(8, 2), time.substr(0, 2),
                              time.substr(3, 2)};
  for (auto p : parts)
    if (!ascii_digits(p)) return std::string("input contains invalid characters");
  out = {to_int(parts[0]), to_int(parts[1]), to_int(parts[2]), to_int(parts[3]), to_int(parts[4])};
  // For example, 2023-02-29 is out of range and 2024-02-29 is accepted. Hour 24 or minute 60 also
  // fail.
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (out.month < 1 || out.month > 12) return std::string("input is out of range");
  int days = kDays[out.month - 1] + (out.month == 2 && leap(out.year) ? 1 : 0);
  if (out.day < 1 || out.day > days || out.hour > 23 || out.minute > 59) return std::string("input is out of range");
  return std::nullopt;
}

// A finite 64-bit float from an ASCII number; an overlong number that rounds to infinity is
// refused here so that no non-finite value ever reaches the live state.
std::optional<double> to_double(std::string_view s) {
  // The full pattern already limits the shape, so this mainly turns away Unicode digits.
  for (char c : s)
    if (!((c >= '0' && c <= '9') || c == '-' || c == '.')) return std::nullopt;
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The pointer check demands that the whole capture is consumed.
  if (ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

ScreenshotParse parse_screenshot_name(std::string_view name) {
  // The suffix test is case-sensitive, so "a.PNG" is not a screenshot.
  if (name.size() < 4 || name.substr(name.size() - 4) != ".png") return NotScreenshot{};
  // One slot for the whole match plus one for each of the ten groups.
  Pattern::Group g[11];
  if (!prefix_pattern().match(name, g, 1)) return NotScreenshot{};
  // Errors are checked in this order: pattern, date, number, copy. The first failure wins.
  if (!name_pattern().match(name, g, 11)) return std::string(screenshot_text::kPattern);
  ScreenshotFix fix;
  if (auto err = read_minute(g[1].text, g[2].text, fix.taken_at)) return std::string(screenshot_text::kDate) + *err;
  // Groups 3 to 9 map in order to x, y, z, qx, qy, qz, qw.
  double* targets[] = {&fix.x, &fix.y, &fix.z, &fix.qx, &fix.qy, &fix.qz, &fix.qw};
  for (int i = 0; i < 7; ++i) {
    auto v = to_double(g[3 + i].text);
    if (!v) return std::string(screenshot_text::kNumber);
    *targets[i] = *v;
  }
  if (g[10].set) {
    uint32_t copy = 0;
    auto t = g[10].text;
    // " (99999999999)" overflows uint32 and yields the copy error.
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), copy);
    if (!ascii_digits(t) || ec != std::errc() || ptr != t.data() + t.size()) return std::string(screenshot_text::kCopy);
    fix.copy = copy;
  }
  // Copied because the groups were only views into `name`.
  fix.file_name = std::string(name);
  return fix;
}

}  // namespace va
