#pragma once
// Matching recognised tooltip text against the item names of one items dataset: a trigram index
// picks a short list of names per line of text, an edit distance scores them, and the thresholds
// decide between one confident match, two candidates, or none.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "data/catalogue.hpp"
#include "data/model.hpp"

namespace va {

// The price tooltip's text normaliser (lower-casing by language, letters and digits kept, runs of
// anything else as one space, misread digits repaired). Names and recognised text must go
// through the same one, so the index keeps it.
using OcrNormalizer = std::function<std::string(std::string_view text, Language lang)>;

// Three consecutive code points, packed so that numeric order is the order of the three values.
using Trigram = uint64_t;

struct SearchEntry {
  std::string item_id;
  std::string normalized_name;
  uint32_t trigram_count = 0;
  std::u32string name_code_points;  // the name once more as code points, for the edit distance
};

struct SearchIndex {
  std::vector<SearchEntry> entries;
  std::unordered_map<Trigram, std::vector<uint32_t>> postings;
  // Each entry's trigram_count once more, packed, for the shortlist's scan over many entries.
  std::vector<uint32_t> trigram_counts;
  Language language = Language::En;
  OcrNormalizer normalize;
};

struct Candidate {
  std::string item_id;
  double score = 0;
};

struct MatchOne {
  std::string item_id;
  double score = 0;
};
struct MatchTwo {
  Candidate best;
  Candidate second;
};
struct NoMatch {};
using MatchOutcome = std::variant<MatchOne, MatchTwo, NoMatch>;

SearchIndex build_search_index(Language lang, const std::vector<Item>& items, OcrNormalizer normalize);

// The text is the recognised text as UTF-8, untrimmed, possibly of several lines.
MatchOutcome search_items(const SearchIndex& index, std::string_view text);

// Sorted distinct trigrams of a normalised text, with one blank added at either end.
std::vector<Trigram> trigram_set(std::string_view normalized);

MatchOutcome decide_match(std::vector<Candidate> candidates);

// Edit distance in code points (insertion, deletion and substitution each 1).
size_t levenshtein(std::string_view a, std::string_view b);

// Code points of a UTF-8 text; a malformed byte counts as U+FFFD.
std::u32string utf8_code_points(std::string_view text);

}  // namespace va
