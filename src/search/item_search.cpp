/*
 * Matches recognised text against one dataset's item names. build_search_index normalises each
 * name, decodes it to code points and records its distinct trigrams in posting lists. search_items
 * normalises each line and the whole text, shortlists up to 64 entries by the trigram Dice
 * coefficient, and scores them by edit-distance similarity. It keeps the best 8 items per text and
 * each item's best score across texts. decide_match then applies the thresholds. The index stores
 * its normaliser so that the search applies the same one the names went through.
 */
#include "search/item_search.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

namespace va {

namespace {

// A top score of at least 0.82 gives MatchOne. A top score of at least 0.65 with a second
// candidate gives MatchTwo. For example, 0.80 and 0.70 give MatchTwo, while a lone 0.80 gives
// NoMatch.
constexpr double kOneThreshold = 0.82;
constexpr double kTwoThreshold = 0.65;
constexpr size_t kShortlist = 64;
constexpr size_t kPerText = 8;

// 21 bits per value hold any code point up to U+10FFFF, so numeric order equals the order of (a,
// b, c).
Trigram pack(char32_t a, char32_t b, char32_t c) {
  return (static_cast<uint64_t>(a) << 42) | (static_cast<uint64_t>(b) << 21) | static_cast<uint64_t>(c);
}

// "ab" pads to " ab " and gives two trigrams. " aaaa " has four windows but three distinct
// trigrams. An empty text gives none.
std::vector<Trigram> trigrams_of(const std::u32string& cps) {
  std::vector<Trigram> out;
  if (cps.empty()) return out;
  std::u32string padded;
  padded.reserve(cps.size() + 2);
  padded.push_back(U' ');
  padded += cps;
  padded.push_back(U' ');
  out.reserve(cps.size());
  for (size_t i = 0; i + 2 < padded.size(); ++i) out.push_back(pack(padded[i], padded[i + 1], padded[i + 2]));
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Levenshtein distance in code points with one row of counters.
size_t edit_distance(const std::u32string& a, const std::u32string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Bit-parallel edit distance (Myers, in Hyyrö's form) for a pattern of at most 64 code points:
// one pass over the other text with a handful of word operations per code point. The pattern is
// the candidate text, shared by all shortlisted names, so its masks are built once.
class PatternMasks {
 public:
  // Each code point sets bit i of its mask, with ASCII in a flat table and others in a short list.
  // The pattern must have at most 64 code points, which callers check before building it.
  explicit PatternMasks(const std::u32string& pattern) : size_(pattern.size()) {
    for (size_t i = 0; i < pattern.size(); ++i) {
      const char32_t c = pattern[i];
      const uint64_t bit = uint64_t{1} << i;
      if (c < 128) {
        ascii_[c] |= bit;
        continue;
      }
      auto it = std::find_if(other_.begin(), other_.end(), [&](const auto& p) { return p.first == c; });
      if (it == other_.end()) {
        other_.emplace_back(c, bit);
      } else {
        it->second |= bit;
      }
    }
  }
  size_t size() const { return size_; }

  // pv and mv encode the vertical +1 and -1 steps of the distance column. score starts at the
  // pattern length, which is the distance to an empty text, and moves by the horizontal step at
  // the top bit for each text code point. An empty pattern gives the text's length.
  size_t distance(const std::u32string& text) const {
    if (size_ == 0) return text.size();
    uint64_t pv = ~uint64_t{0};
    uint64_t mv = 0;
    size_t score = size_;
    const uint64_t last = uint64_t{1} << (size_ - 1);
    for (const char32_t c : text) {
      const uint64_t eq = mask(c);
      const uint64_t xv = eq | mv;
      // The addition carries along runs of matching positions, handling them in one word
      // operation.
      const uint64_t xh = (((eq & pv) + pv) ^ pv) | eq;
      uint64_t ph = mv | ~(xh | pv);
      uint64_t mh = pv & xh;
      if (ph & last) ++score;
      if (mh & last) --score;
      // Shifting in 1 models the empty-pattern row, which grows by one per text code point.
      ph = (ph << 1) | 1;
      mh <<= 1;
      pv = mh | ~(xv | ph);
      mv = ph & xv;
    }
    return score;
  }

 private:
  // A code point absent from the pattern matches nowhere.
  uint64_t mask(char32_t c) const {
    if (c < 128) return ascii_[c];
    for (const auto& [cp, m] : other_) {
      if (cp == c) return m;
    }
    return 0;
  }

  size_t size_;
  uint64_t ascii_[128] = {};
  std::vector<std::pair<char32_t, uint64_t>> other_;
};

// The candidate texts: every line, then the whole text.
std::vector<std::string_view> candidate_texts(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(text.substr(start));
      break;
    }
    size_t end = nl;
    if (end > start && text[end - 1] == '\r') --end;
    out.push_back(text.substr(start, end - start));
    start = nl + 1;
  }
  out.push_back(text);
  return out;
}

}  // namespace

// "é" (C3 A9) decodes to U+00E9.
std::u32string utf8_code_points(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
      len = 1;
      cp = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      len = 2;
      cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3;
      cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4;
      cp = b0 & 0x07;
    }
    bool ok = len > 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Only one byte is skipped, so the following bytes are read again as possible lead bytes:
    // "\xC3A" gives U+FFFD, then 'A'.
    if (!ok) {
      out.push_back(U'\uFFFD');
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

size_t levenshtein(std::string_view a, std::string_view b) {
  const auto ca = utf8_code_points(a);
  const auto cb = utf8_code_points(b);
  // Both paths give the same distance; the bit-parallel one needs `a` to have at most 64 code
  // points.
  if (ca.size() <= 64) return PatternMasks(ca).distance(cb);
  return edit_distance(ca, cb);
}

std::vector<Trigram> trigram_set(std::string_view normalized) { return trigrams_of(utf8_code_points(normalized)); }

// Entry numbers are positions in `entries`, not in `items`, because empty names are skipped.
// trigram_counts stays parallel to `entries`.
SearchIndex build_search_index(Language lang, const std::vector<Item>& items, OcrNormalizer normalize) {
  SearchIndex index;
  index.language = lang;
  index.normalize = std::move(normalize);
  index.entries.reserve(items.size());
  for (const auto& item : items) {
    std::string name = index.normalize(item.name, lang);
    if (name.empty()) continue;  // no letter or digit: never matches
    SearchEntry e;
    e.name_code_points = utf8_code_points(name);
    const auto grams = trigrams_of(e.name_code_points);
    const auto number = static_cast<uint32_t>(index.entries.size());
    // Entries are appended in order with distinct trigrams, so each posting list is ascending and
    // free of repeats.
    for (const auto g : grams) index.postings[g].push_back(number);
    e.item_id = item.id;
    e.normalized_name = std::move(name);
    e.trigram_count = static_cast<uint32_t>(grams.size());
    index.trigram_counts.push_back(e.trigram_count);
    index.entries.push_back(std::move(e));
  }
  return index;
}

MatchOutcome search_items(const SearchIndex& index, std::string_view text) {
  std::map<std::string, double> results;
  // An empty index or a missing normaliser gives NoMatch before any work.
  if (index.entries.empty() || !index.normalize) return NoMatch{};
  // Shared-trigram counts per entry, set back to zero as each touched entry is scored, so the
  // vector is reused for every candidate text.
  std::vector<uint32_t> counter(index.entries.size(), 0);
  std::vector<uint32_t> touched;
  struct Scored {
    double dice;
    uint32_t entry;
  };
  std::vector<Scored> shortlist;
  touched.reserve(index.entries.size());
  shortlist.reserve(kShortlist);
  for (const auto raw : candidate_texts(text)) {
    const std::string normalized = index.normalize(raw, index.language);
    if (normalized.empty()) continue;
    const std::u32string cps = utf8_code_points(normalized);
    const auto grams = trigrams_of(cps);

    // Shortlist by the Dice coefficient of shared trigrams.
    touched.clear();
    for (const auto g : grams) {
      auto it = index.postings.find(g);
      if (it == index.postings.end()) continue;
      for (const auto e : it->second) {
        if (counter[e]++ == 0) touched.push_back(e);
      }
    }
    // The best 64 in one pass: a heap whose front is the worst of those kept so far.
    auto better = [](const Scored& a, const Scored& b) {
      return a.dice != b.dice ? a.dice > b.dice : a.entry < b.entry;
    };
    shortlist.clear();
    for (const auto e : touched) {
      // Dice is 2·shared / (name trigrams + text trigrams). For example, 6 shared of 10 and 8
      // gives 12/18 ≈ 0.667.
      const double shared = 2.0 * counter[e];
      const double total = static_cast<double>(index.trigram_counts[e] + grams.size());
      counter[e] = 0;
      // Once 64 are kept, most entries fall clearly below the worst of them; a multiplication
      // (with a margin for rounding) tells so without the division.
      if (shortlist.size() == kShortlist && shared < shortlist.front().dice * total * (1.0 - 1e-9)) continue;
      const Scored scored{shared / total, e};
      if (shortlist.size() < kShortlist) {
        shortlist.push_back(scored);
        std::push_heap(shortlist.begin(), shortlist.end(), better);
      } else if (better(scored, shortlist.front())) {
        // pop_heap moves the worst to the back, where the new score replaces it before the heap is
        // restored.
        std::pop_heap(shortlist.begin(), shortlist.end(), better);
        shortlist.back() = scored;
        std::push_heap(shortlist.begin(), shortlist.end(), better);
      }
    }

    // Similarity by edit distance; per item id the best of its entries.
    std::optional<PatternMasks> masks;
    // The text is the bit-parallel pattern when it fits in 64 code points; otherwise the row
    // method is used.
    if (cps.size() <= 64) masks.emplace(cps);
    std::map<std::string_view, double> per_item;
    for (const auto& s : shortlist) {
      const auto& entry = index.entries[s.entry];
      // `longer` is nonzero because the normalised text is not empty, and distance ≤ longer keeps
      // sim within 0 to 1. "ammo box" against "ammo boxes" gives distance 2, longer 10 and sim
      // 0.8.
      const size_t longer = std::max(cps.size(), entry.name_code_points.size());
      const size_t distance =
          masks ? masks->distance(entry.name_code_points) : edit_distance(cps, entry.name_code_points);
      const double sim = 1.0 - static_cast<double>(distance) / static_cast<double>(longer);
      // Keys are views into the index's item ids. Entries sharing an item id collapse to their
      // best similarity.
      auto [it, inserted] = per_item.emplace(entry.item_id, sim);
      if (!inserted && sim > it->second) it->second = sim;
    }
    std::vector<std::pair<std::string_view, double>> ranked(per_item.begin(), per_item.end());
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
      return a.second != b.second ? a.second > b.second : a.first < b.first;
    });
    if (ranked.size() > kPerText) ranked.resize(kPerText);
    for (const auto& [id, sim] : ranked) {
      // An item found by several lines and by the whole text keeps its highest similarity.
      auto [it, inserted] = results.emplace(std::string(id), sim);
      if (!inserted && sim > it->second) it->second = sim;
    }
  }
  std::vector<Candidate> candidates;
  candidates.reserve(results.size());
  // The candidates come out in item-id order; decide_match sorts them again.
  for (auto& [id, score] : results) candidates.push_back({id, score});
  return decide_match(std::move(candidates));
}

MatchOutcome decide_match(std::vector<Candidate> candidates) {
  // Non-finite scores are dropped first, so the sort's comparisons stay well defined.
  candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                  [](const Candidate& c) { return !std::isfinite(c.score); }),
                   candidates.end());
  if (candidates.empty()) return NoMatch{};
  // Equal scores are broken by item id, so the outcome does not depend on input order.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.score != b.score ? a.score > b.score : a.item_id < b.item_id;
  });
  if (candidates[0].score >= kOneThreshold) return MatchOne{candidates[0].item_id, candidates[0].score};
  if (candidates.size() >= 2 && candidates[0].score >= kTwoThreshold) {
    return MatchTwo{candidates[0], candidates[1]};
  }
  return NoMatch{};
}

}  // namespace va
