// The badge catalogue built into the program: its names per language, its identifiers in the
// document's order, and the rules of its reader.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "account/badges.hpp"

namespace va::account {
namespace {

using json = nlohmann::json;

// Each case asks for one id in one language. A name held in that language comes back as is ("ru",
// and "tr" for some badges). Otherwise the English name comes back, as with "de". Map and trader
// names can stay in English inside a translated name. An unknown id gives nullopt, not an empty
// string.
TEST(BadgeCatalogue, NamesInTheWantedLanguageElseEnglish) {
  struct Case {
    const char* id;
    const char* lang;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"kappa-path-diamond", "ru", "Путь к Каппе (Алмаз)"},
      {"kappa-path-diamond", "de", "Kappa Path (Diamond)"},
      {"region-expert-streets-silver", "ru", "Знаток местности: Улицы Вельгана (Серебро)"},
      {"region-expert-customs-bronze", "en", "Region Expert: Customs (Bronze)"},
      {"cartographer-icebreaker", "ru", "Картограф: Icebreaker"},
      {"trader-friend-btr-driver", "tr", "Tüccar Dostu: BTR Driver"},
      {"loyal-operator-bronze", "tr", "Sadık Operatör (Bronz)"},
      {"first-raid", "en", "Boots on the Ground"},
      {"referral-race-gold", "ru", "Золотой посол"},
      {"referral-race-bronze", "tr", "Bronz Elçi"},
      {"no-such-badge", "en", std::nullopt},
  };
  // The id and language are streamed into the failure message, so a failing case names itself.
  for (const auto& c : cases) EXPECT_EQ(badge_catalogue_name(c.id, c.lang), c.name) << c.id << " " << c.lang;
}

TEST(BadgeCatalogue, BuiltInDocumentListsEveryBadgeInOrder) {
  // The expected order is built in three runs: 63 fixed ids, then three ids per map, then three
  // referral ids.
  std::vector<std::string> expected = {
      "first-step", "identity-card", "founding-member", "supporter", "loyal-operator-bronze",
      "loyal-operator-silver", "loyal-operator-gold", "loyal-operator-diamond", "every-day-bronze",
      "every-day-silver", "first-quest", "quest-hunter-bronze", "quest-hunter-silver", "quest-hunter-gold",
      "quest-hunter-diamond", "kappa-path-bronze", "kappa-path-silver", "kappa-path-gold", "kappa-path-diamond",
      "lightkeeper", "chain-breaker", "fast-start", "explorer", "position-master-bronze", "position-master-silver",
      "first-raid", "night-shift", "enduring-bronze", "enduring-silver", "enduring-gold", "two-worlds",
      "team-spirit", "full-squad", "leader", "stronger-together-bronze", "stronger-together-silver",
      "stronger-together-gold", "roster-full", "same-goal", "ambassador-bronze", "ambassador-silver",
      "ambassador-gold", "discord-member", "bug-hunter", "price-eye-bronze", "price-eye-silver",
      "collector-bronze", "collector-silver", "collector-gold", "weekly-operator-bronze", "weekly-operator-silver",
      "weekly-operator-gold", "event", "trader-friend-btr-driver", "trader-friend-fence", "trader-friend-jaeger",
      "trader-friend-mechanic", "trader-friend-peacekeeper", "trader-friend-prapor", "trader-friend-ragman",
      "trader-friend-ref", "trader-friend-skier", "trader-friend-therapist"};
  // Maps come in alphabetical order, and each map adds its bronze, silver and cartographer ids
  // together. The document must therefore interleave them per map, not group them by kind.
  for (const char* map : {"customs", "factory", "ground-zero", "icebreaker", "interchange", "labs", "labyrinth",
                          "lighthouse", "reserve", "shoreline", "streets", "terminal", "woods"}) {
    expected.push_back(std::string("region-expert-") + map + "-bronze");
    expected.push_back(std::string("region-expert-") + map + "-silver");
    expected.push_back(std::string("cartographer-") + map);
  }
  // Referral ids run gold, silver, bronze, the reverse of the tier order used above.
  for (const char* r : {"referral-race-gold", "referral-race-silver", "referral-race-bronze"}) expected.push_back(r);
  // Checks the hand-built list itself (63 + 13 × 3 + 3 = 105) before the document is compared with
  // it.
  ASSERT_EQ(expected.size(), 105u);

  // json::parse throws on malformed text, so a broken built-in document fails the test here.
  json doc = json::parse(embedded_badge_catalogue());
  std::vector<std::string> ids;
  for (const auto& b : doc["badges"]) {
    // Ids are collected in document order. Each entry's slug must equal its id, and its name must
    // hold exactly three entries.
    ids.push_back(b["id"]);
    EXPECT_EQ(b["slug"], b["id"]);
    EXPECT_EQ(b["name"].size(), 3u) << b["id"];
  }
  EXPECT_EQ(ids, expected);
  // 105 entries read back means the reader dropped none of the built-in badges as empty or
  // duplicate.
  EXPECT_EQ(badge_catalogue().size(), 105u);
  // The built-in copy is the file in the source tree, byte for byte.
  std::ifstream in(std::string(VA_SOURCE_DIR) + "/resources/badges.json", std::ios::binary);
  // The stream was opened in binary mode so line endings are not translated, and the comparison
  // below is byte for byte.
  std::stringstream file;
  file << in.rdbuf();
  EXPECT_EQ(file.str(), embedded_badge_catalogue());
}

TEST(BadgeCatalogue, ReaderRules) {
  struct Case {
    const char* value;  // JSON, or "" for a missing member
    LocalizedName expected;
  };
  // An object keeps only non-empty string members: the empty "tr" and the numeric "ru" go, while
  // an unknown language "xx" stays. A plain string becomes the English entry. Empty text, null,
  // arrays and booleans all give an empty name.
  const Case cases[] = {
      {R"({"tr":"","en":"Kappa Path","xx":"Other","ru":5})", {{"en", "Kappa Path"}, {"xx", "Other"}}},
      {R"("Plain")", {{"en", "Plain"}}},
      {R"("")", {}},
      {"null", {}},
      {"[\"a\"]", {}},
      {"true", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    // Empty text is not JSON, so the missing-member case passes a null pointer instead.
    if (*c.value == '\0') {
      EXPECT_TRUE(parse_localized_name(nullptr).empty());
      continue;
    }
    json v = json::parse(c.value);
    EXPECT_EQ(parse_localized_name(&v), c.expected) << c.value;
  }

  // Entries without an id, the bare 7 and the empty id are skipped. "a" has no name and keeps an
  // empty one. The second "b" replaces the first, leaving two entries.
  auto catalogue = load_badge_catalogue(R"({"badges":[
      {"name":{"en":"No id"}}, 7, {"id":"","name":"Empty id"},
      {"id":"b","name":{"en":"First B"}}, {"id":"a"}, {"id":"b","name":{"en":"Second B"}}]})");
  ASSERT_EQ(catalogue.size(), 2u);
  EXPECT_TRUE(catalogue["a"].empty());
  EXPECT_EQ(catalogue["b"].at("en"), "Second B");
  // Empty text, a top-level array, "badges" as an object, no "badges" member and truncated JSON
  // each give an empty catalogue rather than an exception.
  for (const char* bad : {"", "[1]", R"({"badges":{}})", R"({"version":1})", "{\"badges\":["}) {
    EXPECT_TRUE(load_badge_catalogue(bad).empty()) << bad;
  }
}

}  // namespace
}  // namespace va::account
