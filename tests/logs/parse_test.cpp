/*
 * Table-driven checks of the log-line parsers: application lines mapped to events, the stamp at
 * the start of a line, conversion of stamps to milliseconds with and without an offset, quest
 * notification JSON, the line-by-line notification assembler and the UTF-8 repair helpers. Each
 * table row pairs an input with the expected optional result. The notification-line tests share
 * one NotificationPayload across several feed calls, so the open or closed state carries over from
 * one call to the next. The time-zone test changes the process environment and restores it before
 * it returns.
 */
#include "logs/parse.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "logs/text.hpp"

namespace va {
namespace {

// One row of the application-line table; want is the event the parser must return, or nullopt when
// the line must yield nothing.
struct AppCase {
  const char* line;
  std::optional<LogEvent> want;
};

TEST(LogParse, ApplicationLines) {
  // The rows pin the rules. Only one trailing _preset is stripped from a map name, and an empty
  // name yields nothing. A game-create line needs both Location and shortId. GameStarted and
  // BEClient exit must be whole words at the end of the line, though trailing spaces or CR are
  // allowed. Session mode accepts only PVE or Regular. A GameStarted line whose stamp is missing,
  // has no date, or has an impossible month still yields the event, only without a time.
  const AppCase cases[] = {
      {"2024-05-01 12:00:00.123 +03:00|Info|application|scene preset path:maps/harbor_north_preset",
       SceneMap{"harbor_north"}},
      {"2024-05-01 12:00:00.123 +03:00|Info|application|scene preset path:maps/harbor_north",
       SceneMap{"harbor_north"}},
      // Only one suffix goes.
      {"x|scene preset path:maps/a_preset_preset", SceneMap{"a_preset"}},
      {"x|scene preset path:maps/_preset", std::nullopt},
      {"x|scene preset path:maps/", std::nullopt},
      // The scene rule decides even when its pattern fails; later rules are not tried.
      {"x|scene preset path:maps/-- GameStarted", std::nullopt},
      {"t|TRACE-NetworkGameCreate profileStatus: Location: harbor, shortId: AB12_c", GameCreated{"harbor", "AB12_c"}},
      {"t|TRACE-NetworkGameCreate Location:harbor shortId:XY", GameCreated{"harbor", "XY"}},
      {"t|TRACE-NetworkGameCreate Location: harbor", std::nullopt},
      {"t|TRACE-NetworkGameCreate shortId: X", std::nullopt},
      {"2024-05-01 10:00:00.5 +03:00|Info|application|GameStarted", GameStarted{1714546800500}},
      {"GameStarted without any bar", GameStarted{std::nullopt}},
      {"12:00:00|GameStarted", GameStarted{std::nullopt}},
      {"2024-13-01 10:00:00 +03:00|GameStarted", GameStarted{std::nullopt}},
      {"2024-05-01 10:00:00 +03:00|GameStartedX", std::nullopt},
      {"2024-05-01 10:00:00 +03:00|XGameStarted", std::nullopt},
      {"2024-05-01 10:00:00 +03:00|Info|application|BEClient exit  ", MatchEnded{}},
      {"2024-05-01 10:00:00 +03:00|Info|application|BEClient exit\r", MatchEnded{}},
      {"2024-05-01 10:00:00 +03:00|Info|application|BEClient exit Session mode: x", std::nullopt},
      {"2024-05-01 10:00:00 +03:00|Info|application|BEClient exited", std::nullopt},
      {"2024-05-01 10:00:00|Info|application|Session mode: PVE", SessionMode{true}},
      {"2024-05-01 10:00:00|Info|application|Session mode:Regular", SessionMode{false}},
      {"2024-05-01 10:00:00|Info|application|Session mode: ranked", std::nullopt},
      {"2024-05-01 10:00:00|Info|application|Session mode: 42", std::nullopt},
      {"2024-05-01 10:00:00|Info|application|nothing of interest", std::nullopt},
      {"", std::nullopt},
  };
  // Streaming the line into the failure message shows which row failed.
  for (const auto& c : cases) EXPECT_EQ(parse_application_line(c.line), c.want) << c.line;
}

// The rows show the accepted shape: a field before a bar, trimmed of spaces and starting with a
// digit. A field as short as a bare time, a leading letter, or no bar at all gives nullopt. Ten
// bare digits pass, so no real date is required here.
TEST(LogParse, LineTimestamp) {
  EXPECT_EQ(log_line_timestamp("12:00:00|x"), std::nullopt);
  EXPECT_EQ(log_line_timestamp(" 2024-05-01 10:00:00 |x|y"), std::optional<std::string_view>("2024-05-01 10:00:00"));
  EXPECT_EQ(log_line_timestamp("a024-05-01 10:00:00|x"), std::nullopt);
  EXPECT_EQ(log_line_timestamp("2024-05-01 10:00:00"), std::nullopt);
  EXPECT_EQ(log_line_timestamp("0123456789|"), std::optional<std::string_view>("0123456789"));
}

// Stamps with an explicit offset become UTC milliseconds. 10:00:00.5 at +03:00 and
// 07:00:00.123456789 at +00:00 fall on the same UTC second, so the first two results differ only
// in the fraction. The fraction is cut to milliseconds, giving 500 and 123. A negative offset adds
// time: -01:30 adds 5400000 ms. An impossible day, an offset without a colon, a dot without
// digits, a T separator or trailing text all give nullopt.
TEST(LogParse, TimestampWithOffset) {
  EXPECT_EQ(parse_log_timestamp("2024-05-01 10:00:00.5 +03:00"), 1714546800500);
  EXPECT_EQ(parse_log_timestamp("  2024-05-01 07:00:00.123456789 +00:00 "), 1714546800123);
  EXPECT_EQ(parse_log_timestamp("2024-05-01 07:00:00 -01:30"), 1714546800000 + 5400000);
  EXPECT_EQ(parse_log_timestamp("2024-02-30 07:00:00 +00:00"), std::nullopt);
  EXPECT_EQ(parse_log_timestamp("2024-05-01 07:00:00 +0300"), std::nullopt);
  EXPECT_EQ(parse_log_timestamp("2024-05-01 07:00:00. +03:00"), std::nullopt);
  EXPECT_EQ(parse_log_timestamp("2024-05-01T07:00:00 +03:00"), std::nullopt);
  EXPECT_EQ(parse_log_timestamp("2024-05-01 07:00:00 +03:00 x"), std::nullopt);
}

// Local-time stamps follow the computer's time-zone rules; the test pins them with TZ, which is
// read here once per process and restored afterwards.
TEST(LogParse, TimestampLocalTimeGapAndOverlap) {
  // The old value is copied into a string before setenv, because the pointer returned by getenv
  // may not stay valid once the environment changes.
  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "Europe/Berlin", 1);
  // tzset makes the C library read TZ again; without it, local-time conversion could keep the zone
  // it had already loaded.
  tzset();
  // Plain summer time: UTC+2.
  EXPECT_EQ(parse_log_timestamp("2024-05-01 10:00:00"), 1714550400000);
  // 2024-03-31 02:30 does not exist in Berlin.
  EXPECT_EQ(parse_log_timestamp("2024-03-31 02:30:00"), std::nullopt);
  // 2024-10-27 02:30 happens twice; the earlier instant (still UTC+2) wins.
  EXPECT_EQ(parse_log_timestamp("2024-10-27 02:30:00.250"), 1729989000250);
  // Either the old value or the absence of TZ is restored, so later tests see the process's
  // original zone.
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

// The lower-case id that every accepted payload below must produce. The first row's upper-case id,
// followed by extra words, is expected to come back as this.
const char* kId = "0123456789abcdef01234567";

// Wraps a message object in the outer object, under the key message, where the payload parser
// looks for it.
std::string envelope(const std::string& message) { return "{\"message\": " + message + "}"; }

TEST(LogParse, NotificationPayloads) {
  struct Case {
    std::string json;
    bool ok;
  };
  // Accepted: type 10 to 12 as an integer. Accepted: a templateId string whose first word, after
  // leading spaces, is exactly 24 hex digits. Accepted: an integer dt between the bounds the rows
  // show, where 999999999 and 10000000000 are rejected. Rejected: duplicate keys at either level,
  // floats even when whole, numbers given as strings, trailing non-space text, and a top level
  // that is not an object. Unknown keys and nested values are skipped, and key order does not
  // matter.
  const Case cases[] = {
      {envelope(R"({"type": 10, "templateId": "0123456789ABCDEF01234567 extra words", "dt": 1700000000})"), true},
      {envelope(R"({"type": 12, "templateId": "  0123456789abcdef01234567", "dt": 1700000000, "x": [1, {"y": 2}]})"),
       true},
      {R"({"other": 1, "message": {"dt": 1700000000, "templateId": "0123456789abcdef01234567", "type": 11}})", true},
      {envelope(R"({"type": 13, "templateId": "0123456789abcdef01234567", "dt": 1700000000})"), false},
      {envelope(R"({"type": 10.0, "templateId": "0123456789abcdef01234567", "dt": 1700000000})"), false},
      {envelope(R"({"templateId": "0123456789abcdef01234567", "dt": 1700000000})"), false},
      {envelope(R"({"type": 10, "templateId": "0123456789abcdef0123456", "dt": 1700000000})"), false},
      {envelope(R"({"type": 10, "templateId": "0123456789abcdef012345678", "dt": 1700000000})"), false},
      {envelope(R"({"type": 10, "templateId": "0123456789abcdeg01234567", "dt": 1700000000})"), false},
      {envelope(R"({"type": 10, "templateId": 5, "dt": 1700000000})"), false},
      {envelope(R"({"type": 10, "templateId": "0123456789abcdef01234567", "dt": 999999999})"), false},
      {envelope(R"({"type": 10, "templateId": "0123456789abcdef01234567", "dt": 10000000000})"), false},
      {envelope(R"({"type": 10, "templateId": "0123456789abcdef01234567", "dt": -1})"), false},
      {envelope(R"({"type": 10, "templateId": "0123456789abcdef01234567", "dt": 1700000000.5})"), false},
      {envelope(R"({"type": 10, "templateId": "0123456789abcdef01234567", "dt": 1700000000.0})"), false},
      {envelope(R"({"type": 10, "templateId": "0123456789abcdef01234567", "dt": "1700000000"})"), false},
      {envelope(R"({"type": 10, "type": 10, "templateId": "0123456789abcdef01234567", "dt": 1700000000})"), false},
      {R"({"message": {}, "message": {"type": 10, "templateId": "0123456789abcdef01234567", "dt": 1700000000}})",
       false},
      {envelope(R"({"type": 10, "templateId": "0123456789abcdef01234567", "dt": 1700000000})") + " x", false},
      {envelope(R"({"type": 10, "templateId": "0123456789abcdef01234567", "dt": 1700000000})") + "\n \t", true},
      {R"({"message": null})", false},
      {R"({"type": 10})", false},
      {"[1]", false},
      {"", false},
  };
  for (const auto& c : cases) {
    auto n = parse_notification_payload(c.json);
    EXPECT_EQ(n.has_value(), c.ok) << c.json;
  }
  // The first row also checks the values. The id is folded to lower case and cut at the first
  // space, and dt seconds are multiplied by 1000. Type 10 maps to Started, while the third row's
  // type 11 maps to Failed.
  auto n = parse_notification_payload(cases[0].json);
  ASSERT_TRUE(n);
  EXPECT_EQ(n->task_id, kId);
  EXPECT_EQ(n->at_ms, 1700000000000);
  EXPECT_EQ(n->kind, QuestNoticeKind::Started);
  EXPECT_EQ(parse_notification_payload(cases[2].json)->kind, QuestNoticeKind::Failed);
}

// Runs lines through one shared payload in order and collects every event, so a test can see the
// state left in p between calls.
std::vector<LogEvent> feed(NotificationPayload& p, std::initializer_list<std::string> lines) {
  std::vector<LogEvent> all;
  for (const auto& l : lines)
    for (auto& e : parse_notifications_line(p, l)) all.push_back(e);
  return all;
}

TEST(LogParse, NotificationLines) {
  const std::string start = "2024-05-01 10:00:00.000 +03:00|Info|push-notifications|Got notification | ChatMessageReceived";
  const std::string stamped = "2024-05-01 10:00:01.000 +03:00|Info|push-notifications|something";
  const std::string over = "2024-05-01 10:00:02.000 +03:00|Info|push-notifications|Got notification | UserMatchOver";
  // Type 12 maps to Finished, and every block below expects this notice.
  QuestNotice want{kId, 1700000000000, QuestNoticeKind::Finished};
  {
    // The body ends with an unindented closing brace line, trailing spaces allowed. The notice is
    // emitted as soon as that line arrives, and the payload is emptied.
    NotificationPayload p;
    auto ev = feed(p, {start, "{", "  \"message\": {", "    \"type\": 12,", "    \"templateId\": \"0123456789abcdef01234567\",",
                       "    \"dt\": 1700000000", "  }", "}   "});
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0], LogEvent(want));
    // An empty payload converts to false; this is how the tests see that no notification is open.
    EXPECT_FALSE(p);
  }
  {
    // An indented closing brace does not close; the next stamped line does, and its own match
    // end follows the notice.
    NotificationPayload p;
    auto ev = feed(p, {start, "{\"message\": {\"type\": 12, \"templateId\": \"0123456789abcdef01234567\",",
                       "\"dt\": 1700000000}", "  }"});
    EXPECT_TRUE(ev.empty());
    ev = feed(p, {over});
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0], LogEvent(want));
    EXPECT_EQ(ev[1], LogEvent(MatchEnded{}));
  }
  {
    // Unstamped lines without an open notification are ignored.
    NotificationPayload p;
    // Braces with no start line before them give no event, and neither does a stamped line that
    // starts nothing. The UserMatchOver line then yields one MatchEnded, while a word that merely
    // begins with UserMatchOver yields none.
    EXPECT_TRUE(feed(p, {"{", "}", stamped}).empty());
    EXPECT_EQ(feed(p, {over}).size(), 1u);
    EXPECT_EQ(feed(p, {"x|Got notification | UserMatchOverX"}).size(), 0u);
  }
  {
    // An over-long notification is dropped and what follows is ignored until the next start.
    NotificationPayload p;
    // Two halves of the limit plus the JSON prefix push the buffered text past
    // kNotificationPayloadLimit. The lines that would have completed the JSON then find nothing
    // open and give no event.
    std::string big(kNotificationPayloadLimit / 2, 'a');
    EXPECT_TRUE(feed(p, {start, "{\"message\": {\"type\": 12, \"pad\": \"" + big, big + "\","}).empty());
    EXPECT_FALSE(p);
    EXPECT_TRUE(feed(p, {"\"templateId\": \"0123456789abcdef01234567\", \"dt\": 1700000000}", "}"}).empty());
  }
}

// Valid sequences are kept, and each invalid part becomes U+FFFD, the bytes EF BF BD. The encoded
// surrogate below counts as three bad bytes, giving three replacements, while a truncated sequence
// gives one. The overlong two-byte zero fails is_valid_utf8.
TEST(LogText, Utf8Lossy) {
  EXPECT_EQ(utf8_lossy("plain ascii text that is long"), "plain ascii text that is long");
  EXPECT_EQ(utf8_lossy("a\xC3\xA7" "b"), "a\xC3\xA7" "b");
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  // A truncated sequence counts once; the byte after it starts afresh.
  EXPECT_EQ(utf8_lossy("\xE2\x82" "x"), "\xEF\xBF\xBD" "x");
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_TRUE(is_valid_utf8("Ölçü"));
  EXPECT_FALSE(is_valid_utf8("\xC0\x80"));
}

}  // namespace
}  // namespace va
