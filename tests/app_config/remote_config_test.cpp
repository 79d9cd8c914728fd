// The remote configuration document: every recognised key with its rules, as one table of
// documents and the record they give (shown as the view's JSON), and the relay address rules.
#include "app_config/remote_config.hpp"

#include <gtest/gtest.h>

#include "app_config/state.hpp"

namespace va {
namespace {

using nlohmann::json;

// Running version handed to every parse; a kill switch's until_version is compared with it, so
// "1.2.0" keeps quest_parser off while "1.1.2" and "1.1.2-beta" drop the switch.
constexpr const char* kRunning = "1.1.2";

// The record as the view writes it, without the verdict.
std::string record_text(const RemoteConfig& c) {
  // The verdict is not part of the parsed record, so it is passed as false and then erased,
  // leaving the five parsed fields in the view's key order for the table to compare.
  auto o = remote_config_view_json(RemoteConfigView{c, false});
  o.erase("update_required");
  return o.dump();
}

// Each argument is raw JSON text spliced in as it is, so a string value must carry its own quotes,
// while absent fields are written as null, {} or [].
std::string expected(const char* min, const char* flags, const char* switches, const char* announcement,
                     const char* relay) {
  return std::string("{\"min_supported_version\":") + min + ",\"flags\":" + flags + ",\"kill_switches\":" + switches +
         ",\"announcement\":" + announcement + ",\"relay_url\":" + relay + "}";
}

// name becomes the generated test's suffix through the lambda that closes the instantiation, so
// each must be a distinct identifier; record is the expected text from expected() or kDefault.
struct DocCase {
  const char* name;
  const char* document;
  std::string record;
};

// What a document that sets nothing gives: no minimum, no flags, no switches, no announcement and
// no relay address.
const std::string kDefault = expected("null", "{}", "[]", "null", "null");

class RemoteConfigDocument : public ::testing::TestWithParam<DocCase> {};

// Announcement cases show the cleaning: runs of blanks, tabs and line breaks become one blank and
// the ends are trimmed; text made only of blanks, control or no-break characters leaves no
// announcement; members that are not strings are dropped; de is dropped while en, tr and ru are
// kept; and a text member that is not an object makes the value object itself the language table.
TEST_P(RemoteConfigDocument, GivesTheRecord) {
  const auto& c = GetParam();
  // Minimum cases: the value is trimmed and keeps its build part, but a two-number value such as
  // "1.2", a number or null clears an earlier minimum.
  EXPECT_EQ(record_text(parse_remote_config(json::parse(c.document), kRunning)), c.record) << c.document;
}

// A document that is not an array gives the default. A row counts only as an object with a string
// key, matched case-sensitively, and a value member, which may be null and then clears the key.
// update_required is not a document key. A later row for a key replaces the earlier one, and a row
// that breaks that key's rules clears it, except relay rows, which leave the earlier address.
// feature_flags and relay_manifest_url feed the same fields as flags and relay_url. Kill switches
// come out sorted and without duplicates, and an until_version with a leading blank or v is
// ignored, so the switch stays on.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteConfigDocument,
    ::testing::Values(
        DocCase{"Object", R"({"key":"flags","value":{"a":true}})", kDefault},
        DocCase{"String", R"("flags")", kDefault},
        DocCase{"Null", "null", kDefault},
        DocCase{"EmptyArray", "[]", kDefault},
        DocCase{"RowsThatAreNotRowsAndUnknownKeys",
                R"([5, {"value":{"a":true}}, {"key":5,"value":true}, {"key":"flags"},
                    {"key":"update_required","value":true}, {"key":"Flags","value":{"a":true}}])",
                kDefault},
        DocCase{"LaterFlagsRowThatBreaksTheRulesClears",
                R"([{"key":"flags","value":{"a":true}},{"key":"flags","value":["a"]}])", kDefault},
        DocCase{"FeatureFlagsFalseMember", R"([{"key":"feature_flags","value":{"beta_map":false}}])",
                expected("null", R"({"beta_map":false})", "[]", "null", "null")},
        DocCase{"DuplicateMemberKeepsTheLater", R"([{"key":"flags","value":{"a":true,"a":false}}])",
                expected("null", R"({"a":false})", "[]", "null", "null")},
        DocCase{"KillSwitchArray", R"([{"key":"kill_switches","value":["log_parser","maps_pack",5,"log_parser"]}])",
                expected("null", "{}", R"(["log_parser"])", "null", "null")},
        DocCase{"QuestParserUntilNextMinor",
                R"([{"key":"kill_switches","value":{"quest_parser":{"disabled":true,"until_version":"1.2.0"}}}])",
                expected("null", "{}", R"(["quest_parser"])", "null", "null")},
        DocCase{"QuestParserUntilRunning",
                R"([{"key":"kill_switches","value":{"quest_parser":{"disabled":true,"until_version":"1.1.2"}}}])",
                kDefault},
        DocCase{"QuestParserUntilPreReleaseOfRunning",
                R"([{"key":"kill_switches","value":{"quest_parser":{"disabled":true,"until_version":"1.1.2-beta"}}}])",
                kDefault},
        DocCase{"UntilWithLeadingBlankIsIgnored",
                R"([{"key":"kill_switches","value":{"quest_parser":{"disabled":true,"until_version":" 1.1.2"}}}])",
                expected("null", "{}", R"(["quest_parser"])", "null", "null")},
        DocCase{"UntilWithLeadingVIsIgnored",
                R"([{"key":"kill_switches","value":{"quest_parser":{"disabled":true,"until_version":"v1.1.2"}}}])",
                expected("null", "{}", R"(["quest_parser"])", "null", "null")},
        DocCase{"EntryWithoutDisabledOrFalseOrEmpty",
                R"([{"key":"kill_switches","value":{"ocr":{"until_version":"9.0.0"},"discord":false,
                    "log_parser":{},"quest_parser":{"disabled":1},"screenshot_parser":null}}])",
                kDefault},
        DocCase{"EntryTrueAndObjectForm",
                R"([{"key":"kill_switches","value":{"ocr":true,"screenshot_parser":{"disabled":true},"activity":true}}])",
                expected("null", "{}", R"(["ocr","screenshot_parser"])", "null", "null")},
        DocCase{"KillSwitchesOfAnotherTypeClear",
                R"([{"key":"kill_switches","value":["ocr"]},{"key":"kill_switches","value":"log_parser"}])", kDefault},
        DocCase{"EmptyKillSwitchObjectClears",
                R"([{"key":"kill_switches","value":["ocr"]},{"key":"kill_switches","value":{}}])", kDefault},
        DocCase{"AnnouncementCleaned",
                R"([{"key":"announcement","value":{"text":{"en":"  Yeni \n\t harita  ","de":"Karte"}}}])",
                expected("null", "{}", "[]", R"({"en":"Yeni harita"})", "null")},
        DocCase{"AnnouncementOfBlanksAndControlsIsAbsent",
                R"([{"key":"announcement","value":{"en":" \u0007\u0085 \u00a0 "}}])", kDefault},
        DocCase{"AnnouncementTextStringFallsBackToTheObject",
                R"([{"key":"announcement","value":{"text":"x","tr":"Bakım var","ru":5}}])",
                expected("null", "{}", "[]", R"({"tr":"Bakım var"})", "null")},
        DocCase{"AnnouncementThatIsNotAnObjectClears",
                R"([{"key":"announcement","value":{"en":"a"}},{"key":"announcement","value":"a"}])", kDefault},
        DocCase{"RelayAddressNormalised",
                R"([{"key":"relay_url","value":" https://EXAMPLE.org/x/manifest.json?q#f "}])",
                expected("null", "{}", "[]", "null", R"("https://example.org/x/")")},
        DocCase{"RelayAddressWithoutPath", R"([{"key":"relay_manifest_url","value":"https://relay.example.org"}])",
                expected("null", "{}", "[]", "null", R"("https://relay.example.org/")")},
        DocCase{"RelayRowsThatBreakTheRulesKeepTheEarlier",
                R"([{"key":"relay_url","value":"https://a.example/"},{"key":"relay_url","value":"http://b.example/"},
                    {"key":"relay_manifest_url","value":"https://user@b.example/"},{"key":"relay_url","value":5},
                    {"key":"relay_url","value":null}])",
                expected("null", "{}", "[]", "null", R"("https://a.example/")")},
        DocCase{"LaterRelayRowWins",
                R"([{"key":"relay_url","value":"https://a.example/"},{"key":"relay_manifest_url","value":"https://b.example/m/manifest.json"}])",
                expected("null", "{}", "[]", "null", R"("https://b.example/m/")")},
        DocCase{"MinimumTrimmed", R"([{"key":"min_supported_version","value":"\t1.2.0+build.5 "}])",
                expected(R"("1.2.0+build.5")", "{}", "[]", "null", "null")},
        DocCase{"TwoNumberMinimumClearsTheEarlier",
                R"([{"key":"min_supported_version","value":"1.2.0"},{"key":"min_supported_version","value":"1.2"}])",
                kDefault},
        DocCase{"NumberOrNullMinimumClears",
                R"([{"key":"min_supported_version","value":"1.2.0"},{"key":"min_supported_version","value":2}])",
                kDefault},
        DocCase{"NullValueCountsAsPresent",
                R"([{"key":"min_supported_version","value":"1.2.0"},{"key":"min_supported_version","value":null}])",
                kDefault}),
    [](const auto& info) { return std::string(info.param.name); });

// Uppercase, a hyphen, more than forty characters, an empty name or a value that is not a boolean
// is refused. All seven such entries sort before f00, so they would fill the first slots if they
// counted; instead the cap of sixty-four takes f00 to f63.
TEST(RemoteConfigDocument, SeventyFlagsKeepTheSixtyFourThatSortFirstAndInvalidOnesDoNotCount) {
  json flags = json::object();
  // Zero padding makes text order follow the number, so the sixty-fourth name is f63; only even
  // numbers get true, hence f63 is false.
  for (int i = 0; i < 70; ++i) flags["f" + std::string(i < 10 ? "0" : "") + std::to_string(i)] = i % 2 == 0;
  // Sorting before every valid name, yet none of them counts.
  flags["Aa"] = true;
  flags["a-b"] = true;
  flags[std::string(41, 'a')] = true;
  flags["a1"] = 1;
  flags["a2"] = "true";
  flags["a3"] = nullptr;
  flags[""] = true;
  auto cfg = parse_remote_config(json::array({{{"key", "flags"}, {"value", flags}}}), kRunning);
  ASSERT_EQ(cfg.flags.size(), 64u);
  EXPECT_EQ(cfg.flags.begin()->first, "f00");
  EXPECT_EQ(cfg.flags.rbegin()->first, "f63");
  EXPECT_EQ(cfg.flags.at("f63"), false);
  // The forty-one-letter name is refused whole rather than cut down to forty letters.
  EXPECT_TRUE(cfg.flags.count(std::string(40, 'a')) == 0);
}

// The cut counts characters, not bytes. For en: 499 letters, two blanks and b make 502 characters;
// the blanks collapse to one, giving 501, and cutting to 500 leaves the 499 letters and a blank.
TEST(RemoteConfigDocument, AnnouncementIsCutToFiveHundredCharacters) {
  std::string cyrillic;
  for (int i = 0; i < 600; ++i) cyrillic += "д";
  auto cfg = parse_remote_config(
      json::array({{{"key", "announcement"}, {"value", {{"ru", cyrillic}, {"en", std::string(499, 'a') + "  b"}}}}}),
      kRunning);
  ASSERT_TRUE(cfg.announcement);
  EXPECT_EQ(cfg.announcement->at("ru").size(), 1000u);  // 500 two-byte letters
  // The cut falls on the joining blank and is not trimmed again.
  EXPECT_EQ(cfg.announcement->at("en"), std::string(499, 'a') + " ");
}

// Records from different document forms compare equal once cleaned: the text-object form with a
// leading blank gives the same announcement "a" as the plain form, while a different text makes
// them unequal.
TEST(RemoteConfigDocument, RecordsCompareByAllFiveFields) {
  auto a = parse_remote_config(json::parse(R"([{"key":"announcement","value":{"en":"a"}}])"), kRunning);
  auto b = parse_remote_config(json::parse(R"([{"key":"announcement","value":{"en":"b"}}])"), kRunning);
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a == parse_remote_config(json::parse(R"([{"key":"announcement","value":{"text":{"en":" a"}}}])"), kRunning));
}

struct UrlCase {
  const char* input;
  const char* output;  // null: refused
};

class RelayAddress : public ::testing::TestWithParam<UrlCase> {};

TEST_P(RelayAddress, IsNormalisedOrRefused) {
  auto got = normalise_relay_url(GetParam().input);
  if (GetParam().output) {
    ASSERT_TRUE(got) << GetParam().input;
    EXPECT_EQ(*got, GetParam().output);
  } else {
    EXPECT_FALSE(got) << GetParam().input << " gave " << got.value_or("");
  }
}

// The cases show the rules: only https is taken; the host is lowercased, percent-decoded and
// turned into its ASCII form, a parsed IPv4 address or a compressed IPv6 address; port 443 is
// dropped and leading zeros are removed; dot segments resolve; backslashes act as slashes and tabs
// are removed; query and fragment go; a final segment of exactly manifest.json is cut; the result
// ends in a slash. Any user name or password, a space in the host, an octet of 256, a port of
// 99999 or a malformed IPv6 address is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelayAddress,
    ::testing::Values(UrlCase{"https://EXAMPLE.org/x/manifest.json?q#f", "https://example.org/x/"},
                      UrlCase{"HTTPS://example.org:443/a/./b/../c", "https://example.org/a/c/"},
                      UrlCase{"https://example.org:08443", "https://example.org:8443/"},
                      UrlCase{"https://example.org/manifest.json", "https://example.org/"},
                      UrlCase{"https://example.org/a/manifest.json/", "https://example.org/a/manifest.json/"},
                      UrlCase{"https://example.org/xmanifest.json", "https://example.org/xmanifest.json/"},
                      UrlCase{"https://Bücher.example/ä b", "https://xn--bcher-kva.example/%C3%A4%20b/"},
                      UrlCase{"https://ex%41mple.org/", "https://example.org/"},
                      UrlCase{"https://0x7f.1/", "https://127.0.0.1/"},
                      UrlCase{"https://[::FFFF:1.2.3.4]/", "https://[::ffff:102:304]/"},
                      UrlCase{"https://[2001:db8:0:0:1:0:0:1]:8080/", "https://[2001:db8::1:0:0:1]:8080/"},
                      UrlCase{"https:\\\\example.org\\a\\b", "https://example.org/a/b/"},
                      UrlCase{"https://@example.org/", "https://example.org/"},
                      UrlCase{"https://exa\tmple.org/", "https://example.org/"},
                      UrlCase{"http://example.org/", nullptr}, UrlCase{"ftp://example.org/", nullptr},
                      UrlCase{"example.org/x", nullptr}, UrlCase{"https://user@example.org/", nullptr},
                      UrlCase{"https://:secret@example.org/", nullptr}, UrlCase{"https://", nullptr},
                      UrlCase{"https://exa mple.org/", nullptr}, UrlCase{"https://1.2.3.256/", nullptr},
                      UrlCase{"https://example.org:99999/", nullptr}, UrlCase{"https://[1::2::3]/", nullptr}));

// The limit is 512 bytes: the prefix is 18 bytes, so at_limit is exactly 512 bytes, and one more p
// makes 513, which is refused and leaves the earlier b address. Blanks are trimmed before the
// length is checked, so the padded 516-byte row passes and wins, and the slash added afterwards
// gives a 513-byte result.
TEST(RelayAddress, LongerThanFiveHundredTwelveBytesKeepsTheEarlierAddress) {
  std::string at_limit = "https://a.example/" + std::string(512 - 18, 'p');
  auto doc = json::array({{{"key", "relay_url"}, {"value", "https://b.example/"}},
                          {{"key", "relay_url"}, {"value", at_limit + "p"}}});
  EXPECT_EQ(parse_remote_config(doc, kRunning).relay_url, "https://b.example/");
  doc.push_back({{"key", "relay_url"}, {"value", "  " + at_limit + "  "}});
  EXPECT_EQ(parse_remote_config(doc, kRunning).relay_url, at_limit + "/");
}

}  // namespace
}  // namespace va
