/*
 * Covers the OCR match cache and the text trimming used for its keys. The cache holds at most 500
 * entries and evicts the least recently used, with a successful get counting as use. Its counter
 * grows on every hit and every insertion. Keys compare the language and the exact bytes of the
 * text.
 */
#include <gtest/gtest.h>

#include "ocr/match_cache.hpp"

namespace va {
namespace {

MatchKey key(int i) { return MatchKey{Language::En, "text " + std::to_string(i)}; }
MatchOutcome one(int i) { return MatchOne{"id" + std::to_string(i), 1.0}; }

TEST(MatchCache, LeastRecentlyUsedEntryIsEvicted) {
  MatchCache plain;
  // The 501st insertion into a cache of 500 evicts key 1, the oldest.
  for (int i = 1; i <= 501; ++i) ocr_match_cache_put(plain, key(i), one(i));
  EXPECT_EQ(plain.entries.size(), 500u);
  EXPECT_FALSE(ocr_match_cache_get(plain, key(1)));
  EXPECT_TRUE(ocr_match_cache_get(plain, key(2)));

  // Seeing the second text again before the 501st keeps it; the third goes instead.
  MatchCache touched;
  for (int i = 1; i <= 500; ++i) ocr_match_cache_put(touched, key(i), one(i));
  // Touching keys 1 and 2 leaves key 3 the least recently used, so it is the one evicted by key
  // 501.
  ocr_match_cache_get(touched, key(1));
  ocr_match_cache_get(touched, key(2));
  ocr_match_cache_put(touched, key(501), one(501));
  EXPECT_TRUE(ocr_match_cache_get(touched, key(2)));
  EXPECT_FALSE(ocr_match_cache_get(touched, key(3)));
  EXPECT_EQ(touched.entries.size(), touched.order.size());
  EXPECT_EQ(touched.counter, 500u + 2 + 1 + 1);  // every hit and insertion; the miss counts nothing
}

TEST(MatchCache, KeysAreLanguageAndTrimmedTextByteForByte) {
  MatchCache cache;
  ocr_match_cache_put(cache, MatchKey{Language::En, "Ice pack"}, one(1));
  auto hit = ocr_match_cache_get(cache, MatchKey{Language::En, "Ice pack"});
  ASSERT_TRUE(hit);
  EXPECT_EQ(std::get<MatchOne>(*hit).item_id, "id1");
  EXPECT_FALSE(ocr_match_cache_get(cache, MatchKey{Language::Tr, "Ice pack"}));
  EXPECT_FALSE(ocr_match_cache_get(cache, MatchKey{Language::En, "ice pack"}));

  // Only leading and trailing whitespace goes, including the no-break and ideographic spaces.
  // Inner newlines stay, a string of only whitespace becomes empty, and an invalid UTF-8 byte is
  // kept.
  EXPECT_EQ(trim_unicode_space("\n\n Ice pack\u00a0\n\u3000"), "Ice pack");
  EXPECT_EQ(trim_unicode_space("Ice\n\npack"), "Ice\n\npack");
  EXPECT_EQ(trim_unicode_space(" \t\n"), "");
  EXPECT_EQ(trim_unicode_space("\xff "), "\xff");
}

}  // namespace
}  // namespace va
