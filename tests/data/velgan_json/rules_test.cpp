/*
 * Checks the entry model's strict JSON parser and the value rules built on it: whole-number
 * conversion, attribute text, translation lookup and text lists. Each test parses literals through
 * an EntryModel and passes the resulting JsonRef to a free rule function, then compares the result
 * with an expected optional. A default JsonRef stands for an absent value. Inputs the parser
 * rejects must surface as JsonFailure exceptions.
 */
#include "data/velgan_json/rules.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <optional>

using namespace va::velgan_json;

namespace {

// One row of the whole-number table: the JSON text to parse and the result to_whole_number must
// give, where nullopt means the value is refused.
struct NumberCase {
  const char* json;  // nullptr: no value at all
  std::optional<std::int64_t> expected;
};

TEST(VelganJsonRules, ToWholeNumberRoundsHalfUpSaturatesAndRefusesNonNumbers) {
  // Halves round toward positive infinity, so 2.5 gives 3 and -2.5 gives -2. Quoted text is
  // trimmed and parsed, but hex, infinities, NaN and an overflowing 1e400 are refused, while an
  // underflowing 1e-400 becomes 0 and 1e300 clamps to LLONG_MAX.
  const NumberCase cases[] = {
      {nullptr, std::nullopt},
      {"2.5", 3},
      {"-2.5", -2},
      {"-0.4", 0},
      {"14.5", 15},
      {"\" 7 \"", 7},
      {"\"12.49\"", 12},
      {"\"\\u00a0 8\\t\"", 8},  // Unicode white space is trimmed as well
      {"\"+5\"", 5},
      {"\"1e2\"", 100},
      {"\"5.\"", 5},
      {"\".5\"", 1},
      {"\"12.5\"", 13},
      {"\"\"", std::nullopt},
      {"\"   \"", std::nullopt},
      {"\"abc\"", std::nullopt},
      {"\"12abc\"", std::nullopt},
      {"\"0x10\"", std::nullopt},
      {"\"inf\"", std::nullopt},
      {"\"-Infinity\"", std::nullopt},
      {"\"NaN\"", std::nullopt},
      {"\"1e400\"", std::nullopt},
      {"\"1e-400\"", 0},
      {"1e-400", 0},
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"[1]", std::nullopt},
      {"{}", std::nullopt},
      {"1e300", LLONG_MAX},
      {"-1e300", LLONG_MIN},
      {"9223372036854775807", LLONG_MAX},  // the nearest double is 2^63
      {"-9223372036854775808", LLONG_MIN},
      {"9007199254740993", 9007199254740992},  // an integer goes through the nearest double
      {"300", 300},
      {"-1", -1},
  };
  EntryModel m;
  for (const auto& c : cases) {
    // A null json pointer yields a default JsonRef, the absent-value case, without calling parse.
    JsonRef v = c.json ? m.parse(c.json) : JsonRef{};
    EXPECT_EQ(to_whole_number(v), c.expected) << (c.json ? c.json : "(none)");
  }
}

// Numbers print as the JSON writer would, so 1e2 becomes 100 and the largest unsigned 64-bit value
// stays exact. Booleans become their words, while null, arrays, objects and an absent value give
// nullopt.
TEST(VelganJsonRules, AttributeTextPrintsNumbersAsTheJsonWriterDoes) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"\"x\"", "x"},
      {"\"\"", ""},
      {"3", "3"},
      {"-3", "-3"},
      {"18446744073709551615", "18446744073709551615"},
      {"1.5", "1.5"},
      {"0.1", "0.1"},
      {"1e2", "100"},
      {"true", "true"},
      {"false", "false"},
      {"null", std::nullopt},
      {"[]", std::nullopt},
      {"{\"a\":1}", std::nullopt},
  };
  EntryModel m;
  for (const auto& [json, expected] : cases) EXPECT_EQ(attribute_text(m.parse(json)), expected) << json;
  EXPECT_EQ(attribute_text(JsonRef{}), std::nullopt);
}

TEST(VelganJsonRules, TranslateAndTextList) {
  TranslationTable t;
  t.emplace("k", "translated");
  t.emplace("blank", "");
  EntryModel m;
  // A key found in the table gives its translation even when that is empty. An unknown key falls
  // back to the text itself, and non-text or absent values give nullopt.
  EXPECT_EQ(translate(t, m.parse("\"k\"")), "translated");
  EXPECT_EQ(translate(t, m.parse("\"blank\"")), "");
  EXPECT_EQ(translate(t, m.parse("\"other\"")), "other");
  EXPECT_EQ(translate(TranslationTable{}, m.parse("\"k\"")), "k");
  EXPECT_EQ(translate(t, m.parse("5")), std::nullopt);
  EXPECT_EQ(translate(t, JsonRef{}), std::nullopt);

  // Only string elements are kept, in order, including empty ones. Numbers, null and nested arrays
  // are skipped, and the escape comes back as UTF-8 bytes.
  auto list = text_list(m.parse(R"(["a", "", 5, null, "b\u00e7", ["c"]])"));
  EXPECT_EQ(list, (std::vector<std::string_view>{"a", "", "b\xC3\xA7"}));
  // A non-array, even a single string, gives an empty list rather than a one-element list.
  EXPECT_TRUE(text_list(m.parse("\"a\"")).empty());
  EXPECT_TRUE(text_list(JsonRef{}).empty());
}

TEST(VelganJsonRules, ModelTakesTheLastOfARepeatedMemberAndDecodesEscapedNames) {
  EntryModel m;
  // The escaped name decodes to the same member name as id, so the later value b replaces a.
  JsonRef obj = m.parse(R"({"id":"a","\u0069d":"b","x":{"y":[1,2]}})");
  EXPECT_EQ(obj.member("id").text(), "b");
  EXPECT_FALSE(obj.member("missing"));
  int n = 0;
  // is() returns bool, so adding it counts the numeric elements of x.y.
  for (JsonRef e : obj.member("x").member("y")) n += e.is(JsonKind::Number);
  EXPECT_EQ(n, 2);
}

TEST(VelganJsonRules, ModelRefusesWhatStrictJsonRefuses) {
  // Trailing commas, leading zeros, bad escapes, lone surrogates, raw control characters,
  // out-of-range numbers, invalid bytes, missing separators and trailing content are all refused.
  const char* bad[] = {
      "",           "[1,]",         "{\"a\":1,}",   "01",        "1.",        "-",
      "\"\\x\"",    "\"\\ud800\"",  "\"\\udc00x\"", "\"a\tb\"",  "tru",       "[1 2]",
      "{\"a\" 1}",  "{1:2}",        "1e400",        "\"\xFF\"",  "[] x",      "\xEF\xBB\xBF{}",
  };
  for (const char* json : bad) {
    EntryModel m;
    EXPECT_THROW(m.parse(json), JsonFailure) << json;
  }
  EntryModel m;
  // A valid surrogate pair is joined into one four-byte UTF-8 character.
  EXPECT_EQ(m.parse(R"("\ud83d\ude00")").text(), "\xF0\x9F\x98\x80");
}

}  // namespace
