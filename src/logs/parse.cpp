/*
 * Turns lines of the game's application and notifications logs into log events, and converts their
 * time stamps to milliseconds since the epoch. Each application rule first checks a Needle
 * substring and only then runs its PCRE2 pattern. Each pattern is compiled once as a
 * function-local static and matched with per-thread match data. Notification lines drive a payload
 * that the caller keeps: a stamped ChatMessageReceived line opens it, unstamped lines fill it, and
 * a closing-brace line or the next stamped line hands it to a SAX reader that yields a quest
 * notice. Time stamps are parsed by hand; local ones go through the system's time-zone rules.
 */
#include "logs/parse.hpp"

// The 8-bit code unit width must be defined before pcre2.h is included, so that the generic
// pcre2_* names resolve to the 8-bit functions used below.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstring>
#include <ctime>
#include <memory>

#include <nlohmann/json.hpp>

#include "lib/panic.hpp"
#include "logs/text.hpp"

namespace va {

namespace {

// One compiled pattern, built once on first use and then only read; every thread matches with
// match data of its own.
class Pattern {
 public:
  explicit Pattern(const char* source) {
    int err = 0;
    PCRE2_SIZE offset = 0;
    // PCRE2_UTF makes patterns and subjects UTF-8, and PCRE2_UCP makes \s and \b follow Unicode
    // properties; a subject that is not valid UTF-8 then fails to match.
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source), PCRE2_ZERO_TERMINATED, PCRE2_UTF | PCRE2_UCP, &err,
                          &offset, nullptr);
    if (!code_) VA_FATAL("geçerli regex");
    // The just-in-time compiler is an optimisation only; without it matching stays correct.
    pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
  }
  ~Pattern() { pcre2_code_free(code_); }
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  bool matches(std::string_view text) const { return search(text, nullptr); }

  // Group 1 of the first match.
  std::optional<std::string_view> group1(std::string_view text) const {
    std::string_view g;
    if (!search(text, &g)) return std::nullopt;
    return g;
  }

 private:
  bool search(std::string_view text, std::string_view* group) const {
    struct Free {
      void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
    };
    // One match block per thread, shared by every Pattern on that thread, so threads never share
    // match state; four ovector pairs cover the single capture group any pattern here has. If
    // creation fails, every search on that thread reports no match.
    thread_local std::unique_ptr<pcre2_match_data, Free> md(pcre2_match_data_create(4, nullptr));
    if (!md) return false;
    int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, md.get(), nullptr);
    if (rc < 0) return false;  // no match, or text that is not valid UTF-8
    if (group) {
      PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
      // Entries 2 and 3 of the ovector are the start and end offsets of group 1; a return code
      // below 2 means group 1 took no part in the match.
      if (rc < 2 || ov[2] == PCRE2_UNSET) return false;
      *group = text.substr(ov[2], ov[3] - ov[2]);
    }
    return true;
  }
  pcre2_code* code_ = nullptr;
};

const Pattern& scene_map_re() {
  // The group stops at the first character outside letters, digits and underscore, so
  // "maps/forest_preset.scene" yields "forest_preset", which parse_application_line then cuts to
  // "forest".
  static const Pattern p(R"(scene preset path:maps/([A-Za-z0-9_]+))");
  return p;
}
const Pattern& location_re() {
  static const Pattern p(R"(Location:\s*([A-Za-z0-9_]+))");
  return p;
}
const Pattern& short_id_re() {
  static const Pattern p(R"(shortId:\s*([A-Za-z0-9_]+))");
  return p;
}
const Pattern& game_started_re() {
  // The word boundaries reject names such as "GameStartedEvent" that still pass the kGameStarted
  // substring test.
  static const Pattern p(R"(\bGameStarted\b)");
  return p;
}
const Pattern& session_mode_re() {
  static const Pattern p(R"(Session mode:\s*([A-Za-z]+))");
  return p;
}
const Pattern& notification_start_re() {
  static const Pattern p(R"(\|Got notification \| ChatMessageReceived\b)");
  return p;
}
const Pattern& match_over_re() {
  static const Pattern p(R"(\|Got notification \| UserMatchOver\b)");
  return p;
}

bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// A fixed substring searched with Horspool's skip table. Nearly every line of a log matches none
// of the rules, and the skips make those misses cost a fraction of a byte-by-byte search.
class Needle {
 public:
  explicit Needle(std::string_view n) : n_(n) {
    // Bytes absent from the needle allow a full needle-length jump; every other byte gets its
    // distance from its last occurrence to the needle's end. The final byte is left out so that no
    // skip is zero. For "abcab" this gives a 1, b 3, c 2, and 5 for any other byte.
    for (auto& s : skip_) s = n_.size();
    for (size_t i = 0; i + 1 < n_.size(); ++i) skip_[static_cast<unsigned char>(n_[i])] = n_.size() - 1 - i;
  }
  bool in(std::string_view hay) const {
    const size_t m = n_.size();
    if (hay.size() < m) return false;
    const char last = n_[m - 1];
    size_t i = 0;
    while (i + m <= hay.size()) {
      char c = hay[i + m - 1];
      // The byte under the needle's last position is compared first, then the rest with memcmp;
      // whether or not they matched, that same byte picks the next skip.
      if (c == last && std::memcmp(hay.data() + i, n_.data(), m - 1) == 0) return true;
      i += skip_[static_cast<unsigned char>(c)];
    }
    return false;
  }

 private:
  // Only a view is kept, so the text passed in must outlive the Needle; the globals below pass
  // string literals.
  std::string_view n_;
  size_t skip_[256];
};

const Needle kScene("scene preset path:maps/");
const Needle kNetworkGameCreate("TRACE-NetworkGameCreate");
const Needle kGameStarted("GameStarted");
const Needle kSessionMode("Session mode:");

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads 1 to `max` digits at `pos`.
bool read_number(std::string_view s, size_t& pos, size_t min_digits, size_t max_digits, int& out) {
  size_t start = pos;
  int v = 0;
  while (pos < s.size() && pos - start < max_digits && is_digit(s[pos])) v = v * 10 + (s[pos++] - '0');
  if (pos - start < min_digits) return false;
  out = v;
  return true;
}

bool expect(std::string_view s, size_t& pos, char c) {
  if (pos < s.size() && s[pos] == c) {
    ++pos;
    return true;
  }
  return false;
}

// Returns whether at least one space or tab was skipped, so callers use it to require a separator.
bool skip_spaces(std::string_view s, size_t& pos) {
  size_t start = pos;
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  return pos > start;
}

// Counts days since the epoch for a Gregorian date in 400-year eras whose years begin in March, so
// the leap day falls at a year's end. January 1 of 1970 moves to the March-based year 1969: era 4,
// year-of-era 369, day-of-year 306, result 0.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool valid_date(int y, int m, int d) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return false;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  int lim = days[m - 1] + (m == 2 && leap ? 1 : 0);
  return d <= lim;
}

// The UTC offset in seconds that the computer's time-zone rules give at instant `t`.
std::optional<long> utc_offset_at(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  std::tm tm{};
  if (!localtime_r(&tt, &tm)) return std::nullopt;
  return tm.tm_gmtoff;
}

// The earliest instant whose local time is `local` (seconds as if the local time were UTC);
// none when the clock skips that local time.
std::optional<int64_t> local_to_utc(int64_t local) {
  std::optional<int64_t> best;
  // Each probe yields a candidate offset, and a candidate counts only when the zone really uses
  // that offset at the resulting instant. When the clock jumps from +01:00 to +02:00, local 02:30
  // fails for both offsets and gives none. When it falls back from +02:00 to +01:00, local 02:30
  // fits both, and the earlier, +02:00 reading is kept.
  for (int64_t probe : {local - 86400, local, local + 86400}) {
    auto off = utc_offset_at(probe);
    if (!off) continue;
    int64_t t = local - *off;
    auto check = utc_offset_at(t);
    if (check && *check == *off && (!best || t < *best)) best = t;
  }
  return best;
}

}  // namespace

std::optional<std::string_view> log_line_timestamp(std::string_view line) {
  // Only the text before the first bar counts, so a line without any "|" never has a stamp; the
  // length and digit tests keep short or non-numeric prefixes from passing as stamps.
  size_t bar = line.find('|');
  if (bar == std::string_view::npos) return std::nullopt;
  std::string_view s = trim(line.substr(0, bar));
  if (s.size() < 10 || !is_digit(s[0])) return std::nullopt;
  return s;
}

std::optional<int64_t> parse_log_timestamp(std::string_view stamp) {
  std::string_view s = trim(stamp);
  size_t pos = 0;
  int y, mo, d, h, mi, sec;
  if (!read_number(s, pos, 4, 4, y) || !expect(s, pos, '-') || !read_number(s, pos, 1, 2, mo) ||
      !expect(s, pos, '-') || !read_number(s, pos, 1, 2, d) || !skip_spaces(s, pos) ||
      !read_number(s, pos, 1, 2, h) || !expect(s, pos, ':') || !read_number(s, pos, 1, 2, mi) ||
      !expect(s, pos, ':') || !read_number(s, pos, 1, 2, sec))
    return std::nullopt;
  int64_t millis = 0;
  // Only the first three fraction digits count, because scale reaches 0 after them: ".5" gives 500
  // ms and ".123456" gives 123. Up to nine digits are consumed, and a dot without digits fails.
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    int64_t scale = 100;
    while (pos < s.size() && is_digit(s[pos]) && pos - start < 9) {
      millis += (s[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  // Seconds above 59 are refused, so a leap-second stamp yields none.
  if (!valid_date(y, mo, d) || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  int64_t naive = days_from_civil(y, unsigned(mo), unsigned(d)) * 86400 + h * 3600 + mi * 60 + sec;

  if (pos == s.size()) {
    auto utc = local_to_utc(naive);
    if (!utc) return std::nullopt;
    return *utc * 1000 + millis;
  }
  // An offset needs at least one space before it, a sign, two-digit hours and minutes, and nothing
  // after them. With "+02:00" the offset is 7200 seconds, so 12:00 local becomes 10:00 UTC.
  if (!skip_spaces(s, pos) || pos >= s.size() || (s[pos] != '+' && s[pos] != '-')) return std::nullopt;
  int sign = s[pos++] == '-' ? -1 : 1;
  int oh, om;
  if (!read_number(s, pos, 2, 2, oh) || !expect(s, pos, ':') || !read_number(s, pos, 2, 2, om) || pos != s.size() ||
      oh > 23 || om > 59)
    return std::nullopt;
  int64_t offset = sign * (oh * 3600 + om * 60);
  return (naive - offset) * 1000 + millis;
}

std::optional<LogEvent> parse_application_line(std::string_view line) {
  // Rules are tried in this order, and the first substring found decides: if its pattern then
  // fails, the line gives none without trying the later rules. A line holding both "GameStarted"
  // and "Session mode:" can only become a GameStarted.
  if (kScene.in(line)) {
    auto name = scene_map_re().group1(line);
    if (!name) return std::nullopt;
    std::string_view n = *name;
    // Seven is the length of "_preset"; a name that was only that suffix ends up empty and is
    // dropped.
    if (ends_with(n, "_preset")) n.remove_suffix(7);
    if (n.empty()) return std::nullopt;
    return SceneMap{std::string(n)};
  }
  if (kNetworkGameCreate.in(line)) {
    auto loc = location_re().group1(line);
    // Both patterns search the whole line on their own, so the two fields may appear in either
    // order, but both must be present.
    auto sid = short_id_re().group1(line);
    if (!loc || !sid) return std::nullopt;
    return GameCreated{std::string(*loc), std::string(*sid)};
  }
  if (kGameStarted.in(line)) {
    if (!game_started_re().matches(line)) return std::nullopt;
    std::optional<int64_t> at;
    // A line without a usable stamp still gives GameStarted, only with no time.
    if (auto stamp = log_line_timestamp(line)) at = parse_log_timestamp(*stamp);
    return GameStarted{at};
  }
  if (!kSessionMode.in(line)) {
    if (ends_with(trim_end(line), "|application|BEClient exit")) return MatchEnded{};
    return std::nullopt;
  }
  auto mode = session_mode_re().group1(line);
  if (!mode) return std::nullopt;
  // The comparison ignores ASCII case, so "PvE" counts as pve; any other mode word gives none.
  std::string m = ascii_lower(*mode);
  if (m == "pve") return SessionMode{true};
  if (m == "regular") return SessionMode{false};
  return std::nullopt;
}

std::vector<LogEvent> parse_notifications_line(NotificationPayload& payload, std::string_view line) {
  std::vector<LogEvent> out;
  // Any stamped line first closes the open payload, so a notification whose closing brace never
  // came is still read when the next stamped line arrives. The ChatMessageReceived line itself is
  // not part of the payload; its JSON comes on the following unstamped lines.
  if (log_line_timestamp(line)) {
    if (auto e = flush_notification_payload(payload)) out.push_back(std::move(*e));
    if (contains(line, "Got notification")) {
      if (notification_start_re().matches(line)) {
        payload.emplace();
        return out;
      }
      if (match_over_re().matches(line)) out.push_back(MatchEnded{});
    }
    return out;
  }
  if (!payload) return out;
  // An oversized payload is dropped whole, and the unstamped lines after it are ignored until
  // another notification opens. For example, 262000 collected bytes plus a 200-byte line make
  // 262200, which reaches the limit.
  if (payload->size() + line.size() >= kNotificationPayloadLimit) {
    payload.reset();
    return out;
  }
  payload->append(line);
  payload->push_back('\n');
  // Only trailing whitespace is removed, so an indented inner brace does not close the payload;
  // only a brace at the start of a line does.
  if (trim_end(line) == "}") {
    if (auto e = flush_notification_payload(payload)) out.push_back(std::move(*e));
  }
  return out;
}

std::optional<LogEvent> flush_notification_payload(NotificationPayload& payload) {
  if (!payload) return std::nullopt;
  // The payload is taken and reset before it is read, so the caller's state is none whatever the
  // reading gives.
  std::string text = std::move(*payload);
  payload.reset();
  if (auto n = parse_notification_payload(text)) return LogEvent(std::move(*n));
  return std::nullopt;
}

namespace {

// Reads a notification the way a strict record reader does: the envelope must carry the object
// "message"; in it `type`, `templateId` and `dt` are optional but must have their JSON types when
// present (null counts as absent), and none of these keys may appear twice. Unknown keys and their
// values are skipped whatever they hold.
class NotificationSax : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool have_message = false;
  std::optional<int64_t> type;
  std::optional<std::string> template_id;
  // The number exactly as written, checked later for digits only.
  std::optional<std::string> dt_text;
  // This is set only for non-negative integers, which the library reports through number_unsigned,
  // so a negative or fractional dt leaves it empty and fails later.
  std::optional<uint64_t> dt_unsigned;

  bool null() override { return scalar(Kind::Null); }
  bool boolean(bool) override { return scalar(Kind::Other); }
  bool number_integer(number_integer_t v) override {
    if (in_field(Field::Type)) type = v;
    if (in_field(Field::Dt)) dt_text = std::to_string(v);
    return scalar(Kind::Integer);
  }
  bool number_unsigned(number_unsigned_t v) override {
    // Values beyond int64 are clamped to INT64_MAX, which no notice kind accepts.
    if (in_field(Field::Type)) type = v > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(v);
    if (in_field(Field::Dt)) {
      dt_text = std::to_string(v);
      dt_unsigned = v;
    }
    return scalar(Kind::Integer);
  }
  bool number_float(number_float_t, const string_t& raw) override {
    if (in_field(Field::Dt)) dt_text = raw;
    return scalar(Kind::Float);
  }
  bool string(string_t& v) override {
    if (in_field(Field::TemplateId)) template_id = v;
    return scalar(Kind::String);
  }
  bool binary(binary_t&) override { return scalar(Kind::Other); }
  bool start_object(std::size_t) override {
    // Depth 0 opens the envelope, and the object under "message" at depth 1 becomes depth 2 and
    // opens the message scope; any other object is subject to value_allowed.
    if (depth_ == 0) {
      ++depth_;
      return true;
    }
    if (depth_ == 1 && field_ == Field::Message) {
      if (have_message) return false;
      have_message = true;
      in_message_ = true;
      ++depth_;
      field_ = Field::None;
      return true;
    }
    if (!value_allowed(Kind::Object)) return false;
    ++depth_;
    return true;
  }
  bool end_object() override {
    // Leaving depth 2 while in the message closes the message scope, so keys of later envelope
    // members are not read as message fields.
    if (depth_ == 2 && in_message_) in_message_ = false;
    --depth_;
    field_ = Field::None;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ == 0) return false;
    if (!value_allowed(Kind::Array)) return false;
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    field_ = Field::None;
    return true;
  }
  bool key(string_t& k) override {
    // field_ names the key whose value comes next, and every scalar and every container end resets
    // it, so a value is credited to at most one field.
    field_ = Field::None;
    if (depth_ == 1) {
      if (k == "message") {
        if (seen_message_key_) return false;
        seen_message_key_ = true;
        field_ = Field::Message;
      }
    } else if (depth_ == 2 && in_message_) {
      Field f = k == "type" ? Field::Type : k == "templateId" ? Field::TemplateId : k == "dt" ? Field::Dt : Field::None;
      if (f != Field::None) {
        if (seen_[int(f)]) return false;
        seen_[int(f)] = true;
      }
      field_ = f;
    }
    return true;
  }
  // Returning false from any callback makes sax_parse stop and report failure, both for malformed
  // text and for broken rules.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Field { None = 0, Type = 1, TemplateId = 2, Dt = 3, Message = 4 };
  enum class Kind { Null, Integer, Float, String, Object, Array, Other };

  bool in_field(Field f) const { return depth_ == 2 && in_message_ && field_ == f; }

  // Whether a value of this kind may stand where it stands.
  bool value_allowed(Kind k) const {
    if (depth_ == 1 && field_ == Field::Message) return false;  // "message" must be an object
    if (depth_ == 2 && in_message_) {
      switch (field_) {
        case Field::Type: return k == Kind::Integer || k == Kind::Null;
        case Field::TemplateId: return k == Kind::String || k == Kind::Null;
        case Field::Dt: return k == Kind::Integer || k == Kind::Float || k == Kind::Null;
        default: return true;
      }
    }
    return true;
  }
  bool scalar(Kind k) {
    if (depth_ == 0) return false;  // the envelope must be an object
    if (!value_allowed(k)) return false;
    if (k == Kind::Null && depth_ == 1 && field_ == Field::Message) return false;
    field_ = Field::None;
    return true;
  }

  int depth_ = 0;
  bool in_message_ = false;
  bool seen_message_key_ = false;
  bool seen_[4] = {false, false, false, false};
  Field field_ = Field::None;
};

bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::optional<QuestNotice> parse_notification_payload(std::string_view json) {
  NotificationSax sax;
  bool ok = false;
  try {
    // Strict mode also fails when anything but whitespace follows the JSON, and any exception is
    // turned into failure as well.
    ok = nlohmann::json::sax_parse(json.begin(), json.end(), &sax, nlohmann::json::input_format_t::json, true);
  } catch (...) {
    ok = false;
  }
  if (!ok || !sax.have_message) return std::nullopt;

  if (!sax.type) return std::nullopt;
  QuestNoticeKind kind;
  // Types 10, 11 and 12 map to Started, Failed and Finished; any other type, or a null one, gives
  // none.
  switch (*sax.type) {
    case 10: kind = QuestNoticeKind::Started; break;
    case 11: kind = QuestNoticeKind::Failed; break;
    case 12: kind = QuestNoticeKind::Finished; break;
    default: return std::nullopt;
  }

  if (!sax.template_id) return std::nullopt;
  std::string_view rest = *sax.template_id;
  // Only the first whitespace-separated token of templateId is used: leading whitespace is skipped
  // and text after the token is ignored, so a 24-hex id followed by " extra" is accepted.
  auto is_ws = [](char c) { return c == ' ' || (c >= 9 && c <= 13); };
  size_t b = 0;
  while (b < rest.size() && is_ws(rest[b])) ++b;
  size_t e = b;
  while (e < rest.size() && !is_ws(rest[e])) ++e;
  std::string_view token = rest.substr(b, e - b);
  if (token.size() != 24) return std::nullopt;
  for (char c : token)
    if (!is_hex(c)) return std::nullopt;

  if (!sax.dt_unsigned || !sax.dt_text) return std::nullopt;
  for (char c : *sax.dt_text)
    if (!is_digit(c)) return std::nullopt;
  uint64_t dt = *sax.dt_unsigned;
  // dt must be a whole number of seconds with exactly ten digits: 1234567890 becomes 1234567890000
  // ms, while a thirteen-digit millisecond value is refused.
  if (dt < 1000000000ULL || dt >= 10000000000ULL) return std::nullopt;

  return QuestNotice{ascii_lower(token), static_cast<int64_t>(dt) * 1000, kind};
}

}  // namespace va
