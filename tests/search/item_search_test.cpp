#include "search/item_search.hpp"

#include <gtest/gtest.h>

#include "fake_ocr_normalizer.hpp"

namespace va {
namespace {

using testing_support::fake_normalize;

Item item(std::string id, std::string name) { return Item{std::move(id), std::move(name), "", 1, 1, {}}; }

std::string describe(const MatchOutcome& m) {
  if (auto* one = std::get_if<MatchOne>(&m)) return "one " + one->item_id;
  if (auto* two = std::get_if<MatchTwo>(&m)) return "two " + two->best.item_id + " " + two->second.item_id;
  return "none";
}

TEST(ItemSearch, TrigramSetPadsWithBlanks) {
  auto t = trigram_set("ab");
  ASSERT_EQ(t.size(), 2u);  // " ab", "ab "
  EXPECT_TRUE(trigram_set("").empty());
  EXPECT_EQ(trigram_set("aaaa").size(), 3u);  // " aa", "aaa", "aa " with the repeat removed
}

TEST(ItemSearch, LinesAreScoredOneByOne) {
  const auto index = build_search_index(
      Language::En, {item("box", "Red Box"), item("rebar", "Red Bar"), item("dots", "..."), item("salt", "Salt")},
      fake_normalize);
  EXPECT_EQ(index.entries.size(), 3u);  // the punctuation-only name is not indexed
  const auto m = search_items(index, "zzz qqq\r\nRed Box");
  ASSERT_TRUE(std::holds_alternative<MatchOne>(m)) << describe(m);
  EXPECT_EQ(std::get<MatchOne>(m).item_id, "box");
  EXPECT_DOUBLE_EQ(std::get<MatchOne>(m).score, 1.0);
  EXPECT_EQ(describe(search_items(index, "RED BOX\n")), "one box");
  EXPECT_EQ(describe(search_items(index, "")), "none");
  EXPECT_EQ(describe(search_items(index, " ...\n--- ")), "none");
  EXPECT_EQ(describe(search_items(index, "...")), "none");
}

TEST(ItemSearch, TurkishIndexFoldsTheDotlessI) {
  const auto tr = build_search_index(Language::Tr, {item("lamp", "Işık"), item("kit", "Kit")}, fake_normalize);
  EXPECT_EQ(describe(search_items(tr, "IŞIK")), "one lamp");
  const auto en = build_search_index(Language::En, {item("lamp", "Işık"), item("kit", "Kit")}, fake_normalize);
  EXPECT_EQ(describe(search_items(en, "IŞIK")), "none");  // I folds to i there, not to ı
}

TEST(ItemSearch, EqualNamesAndRepeatedIds) {
  const auto index = build_search_index(
      Language::En, {item("b2", "Gas Can"), item("a1", "gas-can"), item("a1", "Gas Can!")}, fake_normalize);
  EXPECT_EQ(describe(search_items(index, "gas can")), "one a1");
  EXPECT_EQ(describe(search_items(build_search_index(Language::En, {}, fake_normalize), "gas can")), "none");
}

TEST(ItemSearch, DecideMatchThresholds) {
  struct Case {
    std::vector<Candidate> in;
    std::string expected;
  } cases[] = {
      {{{"a", 0.82}}, "one a"},
      {{{"a", 0.8199}, {"b", 0.1}}, "two a b"},
      {{{"a", 0.65}, {"b", 0.0}}, "two a b"},
      {{{"a", 0.65}}, "none"},
      {{{"a", 0.6499}, {"b", 0.6}}, "none"},
      {{{"b", 0.9}, {"a", 0.9}}, "one a"},
      {{{"a", std::nan("")}, {"b", 0.7}, {"c", 0.66}}, "two b c"},
      {{}, "none"},
  };
  for (auto& c : cases) EXPECT_EQ(describe(decide_match(c.in)), c.expected);
}

TEST(ItemSearch, UncertainMatchOffersTwo) {
  const auto index = build_search_index(
      Language::En, {item("m4", "Magazine 30"), item("m5", "Magazine 60"), item("x", "Water")}, fake_normalize);
  const auto m = search_items(index, "Magazine 3");
  // "magazine 3" is one edit from "magazine 30" (10/11) and two from "magazine 60" (9/11).
  EXPECT_EQ(describe(m), "one m4");
  // "magazne 0" is two edits from both: 9/11 = 0.818, just below a confident match.
  const auto two = search_items(index, "Magazne 0");
  EXPECT_EQ(describe(two), "two m4 m5");
}

}  // namespace
}  // namespace va
