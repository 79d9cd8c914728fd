/*
 * Exercises the item search end to end. It covers trigram sets, building the index from item names
 * through the OCR normaliser, matching tooltip text one line at a time, the edit distance, and the
 * decide_match thresholds that choose one confident match, two candidates or none. The last test
 * builds random catalogues and requires search_items to give the same outcome as reference_search,
 * a plain restatement of the algorithm, so any short cut in the index must not change results.
 * Every test uses the one normaliser held in normalizer.
 */
#include "search/item_search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <random>

#include "ocr/normalize.hpp"

namespace va {
namespace {

// The index and reference_search both normalise through this object, so they see identical texts.
const OcrNormalizer normalizer = ocr_text_normalizer();

// Builds an Item with only the id and name meaningful; the remaining fields are fixed filler.
Item item(std::string id, std::string name) { return Item{std::move(id), std::move(name), "", 1, 1, {}}; }

// Flattens a MatchOutcome to "one id", "two best second" or "none", so expectations compare as
// strings and print readably on failure.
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
      normalizer);
  EXPECT_EQ(index.entries.size(), 3u);  // the punctuation-only name is not indexed
  // The first line matches nothing; the second, after the CRLF split, matches "Red Box" exactly
  // with score 1.0, so a noisy line does not dilute a good one.
  const auto m = search_items(index, "zzz qqq\r\nRed Box");
  ASSERT_TRUE(std::holds_alternative<MatchOne>(m)) << describe(m);
  EXPECT_EQ(std::get<MatchOne>(m).item_id, "box");
  EXPECT_DOUBLE_EQ(std::get<MatchOne>(m).score, 1.0);
  EXPECT_EQ(describe(search_items(index, "RED BOX\n")), "one box");
  // Empty text and lines that normalise to nothing are skipped, which leaves no candidates.
  EXPECT_EQ(describe(search_items(index, "")), "none");
  EXPECT_EQ(describe(search_items(index, " ...\n--- ")), "none");
  EXPECT_EQ(describe(search_items(index, "...")), "none");
}

TEST(ItemSearch, TurkishIndexFoldsTheDotlessI) {
  const auto tr = build_search_index(Language::Tr, {item("lamp", "Işık"), item("kit", "Kit")}, normalizer);
  EXPECT_EQ(describe(search_items(tr, "IŞIK")), "one lamp");
  const auto en = build_search_index(Language::En, {item("lamp", "Işık"), item("kit", "Kit")}, normalizer);
  EXPECT_EQ(describe(search_items(en, "IŞIK")), "none");  // I folds to i there, not to ı
}

TEST(ItemSearch, EqualNamesAndRepeatedIds) {
  const auto index = build_search_index(
      Language::En, {item("b2", "Gas Can"), item("a1", "gas-can"), item("a1", "Gas Can!")}, normalizer);
  // All three names normalise to the same text, so a1 and b2 both score 1.0. The two a1 entries
  // merge into one candidate, and the tie goes to the id that sorts first, as in the decide_match
  // table.
  EXPECT_EQ(describe(search_items(index, "gas can")), "one a1");
  EXPECT_EQ(describe(search_items(build_search_index(Language::En, {}, normalizer), "gas can")), "none");
}

TEST(ItemSearch, EditDistanceAgreesWithTheTable) {
  // The bit-parallel distance against the plain dynamic programme, on random texts over a small
  // alphabet with two-byte letters, for patterns up to and beyond 64 code points.
  auto plain = [](const std::u32string& a, const std::u32string& b) {
    // d[i][j] is the distance between the first i code points of a and the first j of b; row 0 and
    // column 0 hold the cost of inserting or deleting everything.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
      for (size_t j = 1; j <= b.size(); ++j)
        d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
    return d[a.size()][b.size()];
  };
  // The alphabet mixes one-byte and two-byte UTF-8 letters, so a distance counted in bytes instead
  // of code points would disagree with plain.
  const std::string alphabet[] = {"a", "b", "c", " ", "ı", "ş", "ж"};
  std::mt19937 rng(3);
  for (int round = 0; round < 400; ++round) {
    std::string a, b;
    // Lengths of 0 to 79 code points cover patterns on both sides of 64.
    const size_t la = rng() % 80, lb = rng() % 80;
    for (size_t i = 0; i < la; ++i) a += alphabet[rng() % std::size(alphabet)];
    for (size_t i = 0; i < lb; ++i) b += alphabet[rng() % std::size(alphabet)];
    ASSERT_EQ(levenshtein(a, b), plain(utf8_code_points(a), utf8_code_points(b))) << a << " | " << b;
  }
  EXPECT_EQ(levenshtein("", "abc"), 3u);
  // kitten to sitting takes two substitutions and one insertion.
  EXPECT_EQ(levenshtein("kitten", "sitting"), 3u);
}

// Per the cases below, a best score of at least 0.82 is a confident single match. A best of at
// least 0.65 offers two only when a second candidate exists, even one at 0.0. A NaN candidate is
// passed over, and equal scores go to the smaller id.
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
      Language::En, {item("m4", "Magazine 30"), item("m5", "Magazine 60"), item("x", "Water")}, normalizer);
  const auto m = search_items(index, "Magazine 3");
  // "magazine 3" is one edit from "magazine 30" (10/11) and two from "magazine 60" (9/11).
  EXPECT_EQ(describe(m), "one m4");
  // "magazne 0" is two edits from both: 9/11 = 0.818, just below a confident match.
  const auto two = search_items(index, "Magazne 0");
  EXPECT_EQ(describe(two), "two m4 m5");
}


// The algorithm written out plainly: every entry's Dice coefficient, a full sort, the first 64,
// the table edit distance. The index takes short cuts; its answers must be the same.
MatchOutcome reference_search(Language lang, const std::vector<Item>& items, std::string_view text) {
  // One entry per item whose normalised name is not empty. Its trigram set must be sorted, since
  // std::set_intersection below requires sorted ranges.
  struct E {
    std::string id;
    std::string name;
    std::vector<Trigram> grams;
  };
  std::vector<E> entries;
  for (const auto& it : items) {
    auto n = normalizer(it.name, lang);
    if (!n.empty()) entries.push_back({it.id, n, trigram_set(n)});
  }
  std::vector<std::string> texts;
  size_t start = 0;
  // Splits at each '\n' and drops a '\r' just before it. A trailing '\n' adds no empty line,
  // because the loop ends once start reaches the end.
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      texts.emplace_back(text.substr(start));
      break;
    }
    size_t end = nl > start && text[nl - 1] == '\r' ? nl - 1 : nl;
    texts.emplace_back(text.substr(start, end - start));
    start = nl + 1;
  }
  // The unsplit text is scored as one more query alongside the separate lines.
  texts.emplace_back(text);
  std::map<std::string, double> results;
  for (const auto& raw : texts) {
    const auto t = normalizer(raw, lang);
    if (t.empty()) continue;
    const auto tg = trigram_set(t);
    std::vector<std::pair<double, size_t>> scored;
    for (size_t i = 0; i < entries.size(); ++i) {
      std::vector<Trigram> common;
      std::set_intersection(tg.begin(), tg.end(), entries[i].grams.begin(), entries[i].grams.end(),
                            std::back_inserter(common));
      if (common.empty()) continue;
      // Dice coefficient is 2·|common| / (|A| + |B|). For example, "ab" has 2 trigrams and "abc"
      // has 3, sharing " ab", so the score is 2·1/5 = 0.4.
      scored.push_back({2.0 * common.size() / static_cast<double>(entries[i].grams.size() + tg.size()), i});
    }
    // Orders by Dice descending and breaks ties by entry index, so the cut to 64 is deterministic.
    std::sort(scored.begin(), scored.end(), [](auto& a, auto& b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    if (scored.size() > 64) scored.resize(64);
    std::map<std::string, double> per;
    for (auto& [dice, i] : scored) {
      const double longer = static_cast<double>(
          std::max(utf8_code_points(t).size(), utf8_code_points(entries[i].name).size()));
      // Similarity is 1 − distance / longer length in code points. For example, "magazine 3"
      // against "magazine 30" is 1 − 1/11 ≈ 0.909.
      const double sim = 1.0 - static_cast<double>(levenshtein(t, entries[i].name)) / longer;
      // Several entries can share an id; each id keeps its best similarity within this line.
      auto [it, ins] = per.emplace(entries[i].id, sim);
      if (!ins && sim > it->second) it->second = sim;
    }
    std::vector<std::pair<std::string, double>> ranked(per.begin(), per.end());
    // per is ordered by id, so the stable sort leaves tied ids in id order before the cut to 8 per
    // line.
    std::stable_sort(ranked.begin(), ranked.end(), [](auto& a, auto& b) { return a.second > b.second; });
    if (ranked.size() > 8) ranked.resize(8);
    for (auto& [id, sim] : ranked) {
      // Across all lines, each id keeps its highest similarity.
      auto [it, ins] = results.emplace(id, sim);
      if (!ins && sim > it->second) it->second = sim;
    }
  }
  std::vector<Candidate> c;
  // The candidates reach decide_match in id order.
  for (auto& [id, sc] : results) c.push_back({id, sc});
  return decide_match(c);
}

TEST(ItemSearch, AgreesWithThePlainAlgorithm) {
  const char* words[] = {"red", "box", "gas", "can", "kit", "ammo", "case", "key", "pier", "ışık", "ёж", "m4"};
  std::mt19937 rng(11);
  for (int round = 0; round < 30; ++round) {
    std::vector<Item> items;
    // Each catalogue has 50 to 349 items, with ids drawn from n/2 + 1 values so that repeated ids
    // are common.
    const size_t n = 50 + rng() % 300;
    for (size_t i = 0; i < n; ++i) {
      std::string name;
      for (size_t w = 0, k = 1 + rng() % 3; w < k; ++w) name += std::string(w ? " " : "") + words[rng() % std::size(words)];
      items.push_back(item("id" + std::to_string(rng() % (n / 2 + 1)), name));
    }
    const auto index = build_search_index(Language::Tr, items, normalizer);
    for (int q = 0; q < 10; ++q) {
      std::string text = items[rng() % n].name;
      // Overwrites one byte with 'x' to mimic a misread letter; the byte may fall inside a
      // two-byte letter.
      if (rng() % 2) text[rng() % text.size()] = 'x';
      // Surrounds the name with extra lines joined by CRLF, so the line splitting is compared as
      // well.
      if (rng() % 2) text = "Examine\r\n" + text + "\n12 345";
      EXPECT_EQ(describe(search_items(index, text)), describe(reference_search(Language::Tr, items, text))) << text;
    }
  }
}

}  // namespace
}  // namespace va
