#pragma once
// Recent item matches of the price tooltip, keyed by the recognised text: hovering over one item
// recognises the same text again and again, and the cache spares the search over the whole item
// list each time. At most 500 entries; the entry touched longest ago goes first.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "lib/language.hpp"
#include "search/item_search.hpp"

namespace va {

struct MatchKey {
  Language language = Language::En;
  std::string text;  // the recognised text without Unicode white space at either end
  bool operator==(const MatchKey&) const = default;
};

struct MatchKeyHash {
  size_t operator()(const MatchKey& k) const noexcept {
    return std::hash<std::string_view>()(k.text) * 31 + static_cast<size_t>(k.language);
  }
};

inline constexpr size_t kMatchCacheCapacity = 500;

struct MatchCache {
  std::unordered_map<MatchKey, std::pair<MatchOutcome, uint64_t>, MatchKeyHash> entries;
  std::map<uint64_t, MatchKey> order;  // stamp -> key, oldest first
  size_t capacity = kMatchCacheCapacity;
  uint64_t counter = 0;  // raised by every hit and insertion; the newest stamp
};

// The text with Unicode white space removed at both ends.
std::string trim_unicode_space(std::string_view text);

// A copy of the cached outcome; a hit makes the entry the newest.
std::optional<MatchOutcome> ocr_match_cache_get(MatchCache& cache, const MatchKey& key);

// Inserts a new key as the newest entry, evicting the oldest when more than the capacity would
// remain.
void ocr_match_cache_put(MatchCache& cache, MatchKey key, MatchOutcome outcome);

}  // namespace va
