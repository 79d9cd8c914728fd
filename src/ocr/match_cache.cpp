#include "ocr/match_cache.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace va {

std::string trim_unicode_space(std::string_view text) {
  // One forward pass over the code points: the byte offset where the first non-space one begins
  // and where the last non-space one ends. A malformed byte is no space, so it is kept.
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  int32_t begin = -1, end = 0;
  for (int32_t i = 0; i < len;) {
    const int32_t at = i;
    UChar32 cp;
    U8_NEXT(bytes, i, len, cp);
    if (cp >= 0 && u_isUWhiteSpace(cp)) continue;
    if (begin < 0) begin = at;
    end = i;
  }
  if (begin < 0) return {};
  return std::string(text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

std::optional<MatchOutcome> ocr_match_cache_get(MatchCache& cache, const MatchKey& key) {
  auto it = cache.entries.find(key);
  if (it == cache.entries.end()) return std::nullopt;
  cache.counter += 1;
  cache.order.erase(it->second.second);
  it->second.second = cache.counter;
  cache.order.emplace(cache.counter, key);
  return it->second.first;
}

void ocr_match_cache_put(MatchCache& cache, MatchKey key, MatchOutcome outcome) {
  cache.counter += 1;
  const uint64_t stamp = cache.counter;
  // Callers put only after a miss; a key that is there all the same is replaced, never doubled.
  if (auto old = cache.entries.find(key); old != cache.entries.end()) {
    cache.order.erase(old->second.second);
    cache.entries.erase(old);
  }
  cache.entries.emplace(key, std::make_pair(std::move(outcome), stamp));
  if (cache.entries.size() > cache.capacity && !cache.order.empty()) {
    auto oldest = cache.order.begin();
    cache.entries.erase(oldest->second);
    cache.order.erase(oldest);
  }
  cache.order.emplace(stamp, std::move(key));
}

}  // namespace va
