/*
 * Covers how a recognizer language is chosen from the installed tags and how recognize_text
 * validates the image and joins lines.
 */
#include <gtest/gtest.h>

#include "ocr/recognize.hpp"

namespace va {
namespace {

// Tags match case-insensitively, with '-' or '_' as separator or as a bare two-letter code.
// Three-letter names never match. Wanting Tr with English installed gives En, and wanting En with
// only Turkish gives Tr. Wanting Ru with only Turkish, or any language with no tags, fails with
// language_pack_missing.
TEST(RecognizerLanguage, TagsAndFallbacks) {
  struct Case {
    std::vector<std::string> tags;
    Language wanted;
    std::optional<Language> chosen;  // none: language_pack_missing
  } cases[] = {
      {{"en-US", "ru-RU"}, Language::Tr, Language::En},
      {{"tr-TR"}, Language::Ru, std::nullopt},
      {{"tr-TR", "en-US"}, Language::En, Language::En},
      {{"tr-TR"}, Language::En, Language::Tr},
      {{"EN_gb"}, Language::En, Language::En},
      {{"en"}, Language::Tr, Language::En},
      {{"eng", "tur"}, Language::En, std::nullopt},  // three-letter names are no tags
      {{"ru"}, Language::Ru, Language::Ru},
      {{}, Language::En, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = choose_recognizer_language(c.tags, c.wanted);
    if (c.chosen) {
      ASSERT_TRUE(r) << ::testing::PrintToString(c.tags);
      EXPECT_EQ(*r, *c.chosen) << ::testing::PrintToString(c.tags);
    } else {
      ASSERT_FALSE(r) << ::testing::PrintToString(c.tags);
      EXPECT_EQ(r.error().code, "language_pack_missing");
    }
  }
}

// A recognizer that answers fixed lines and remembers what it was asked.
class ListedRecognizer : public TextRecognizer {
 public:
  // Preset to answer English only, with two lines; asked keeps the language of the last
  // recognize_lines call.
  Result<std::vector<std::string>> tags = std::vector<std::string>{"en-US"};
  std::vector<std::string> lines{"Graphics", "card"};
  std::optional<Language> asked;
  Result<std::vector<std::string>> available_language_tags() override { return tags; }
  Result<std::vector<std::string>> recognize_lines(std::span<const uint8_t>, uint32_t, uint32_t,
                                                   Language lang) override {
    asked = lang;
    return lines;
  }
};

// A 3 × 2 image at four bytes per pixel needs exactly 24 bytes. Turkish is wanted but only en-US
// is installed, so English is asked, and the two lines come back joined by '\n'.
TEST(RecognizeText, ChecksTheImageChoosesTheLanguageAndJoinsLines) {
  ListedRecognizer rec;
  std::vector<uint8_t> px(4 * 3 * 2);
  auto text = recognize_text(&rec, px, 3, 2, Language::Tr);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "Graphics\ncard");
  EXPECT_EQ(rec.asked, Language::En);

  struct Bad {
    int64_t w, h;
    size_t bytes;
  } bad[] = {{3, 2, 23}, {0, 2, 0}, {-3, -2, 24}, {int64_t{1} << 40, int64_t{1} << 40, 24}};
  for (const auto& b : bad) {
    std::vector<uint8_t> buf(b.bytes);
    auto r = recognize_text(&rec, buf, b.w, b.h, Language::En);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "invalid_image") << b.w << "×" << b.h;
  }

  // A null recognizer and a failing tag list both give ocr_unavailable; Russian with only Turkish
  // installed gives language_pack_missing.
  EXPECT_EQ(recognize_text(nullptr, px, 3, 2, Language::En).error().code, "ocr_unavailable");
  rec.tags = fail("ocr_unavailable");
  EXPECT_EQ(recognize_text(&rec, px, 3, 2, Language::En).error().code, "ocr_unavailable");
  rec.tags = std::vector<std::string>{"tr-TR"};
  EXPECT_EQ(recognize_text(&rec, px, 3, 2, Language::Ru).error().code, "language_pack_missing");
}

}  // namespace
}  // namespace va
