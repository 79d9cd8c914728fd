#include <gtest/gtest.h>

#include "ocr/normalize.hpp"

namespace va {
namespace {

struct Case {
  const char* in;
  bool turkish;
  const char* out;
};

// "1O0" becomes "100" and "7|" becomes "71", but "AO5" keeps its O because the token has a letter,
// and "a|b" splits at the bar.
TEST(NormalizeOcrText, RepairsDigitsLowersAndSeparates) {
  const Case cases[] = {
      {"M4A1 5.56x45mm", false, "m4a1 5 56x45mm"},
      {"1O0", false, "100"},
      {"BOX", false, "box"},
      {"5O", false, "50"},
      {"O5", false, "05"},
      {"a O5", false, "a 05"},
      {"AO5", false, "ao5"},
      {"7|", false, "71"},
      {"a|b", false, "a b"},
      {"I", true, "\u0131"},
      {"I", false, "i"},
      {"I\u0307", true, "i"},
      {"I\u0307", false, "i"},
      {"i\u0307", true, "i"},
      {"\u0130STANBUL", true, "istanbul"},
      {"\u0401\u043b\u043a\u0430", false, "\u0435\u043b\u043a\u0430"},
      {"\u0401\u041b\u041a\u0410", false, "\u0435\u043b\u043a\u0430"},
      {"--a--", false, "a"},
      {"?!.", false, ""},
      {"", false, ""},
      {"one\t/   two", false, "one two"},
      // Full lower-case mappings and letters of other scripts stay letters.
      {"\u00c7ANTA \u015eI\u015e", true, "\u00e7anta \u015f\u0131\u015f"},
      {"\u03a3\u039f\u03a3", false, "\u03c3\u03bf\u03c3"},
      // Numbers of other kinds count as alphanumeric; a malformed byte separates.
      {"x\u00b2y", false, "x\u00b2y"},
      {"a\xff" "b", false, "a b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_ocr_text(c.in, c.turkish), c.out) << c.in << " turkish=" << c.turkish;
  }
}

// Only Language::Tr selects Turkish casing, so "IRON" gets a dotless i there alone.
TEST(NormalizeOcrText, NormalizerFollowsTheDataLanguage) {
  auto n = ocr_text_normalizer();
  EXPECT_EQ(n("IRON", Language::Tr), "\u0131ron");
  EXPECT_EQ(n("IRON", Language::En), "iron");
  EXPECT_EQ(n("IRON", Language::Ru), "iron");
}

}  // namespace
}  // namespace va
