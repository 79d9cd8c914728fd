#pragma once
// The one comparable form of item names and recognised tooltip text: lower-case words of letters
// and digits separated by single blanks. Text recognition confuses letters with digits and varies
// in case, punctuation and spacing, and item names vary the same way across languages, so both
// sides of the item search go through this.
#include <string>
#include <string_view>

#include "search/item_search.hpp"

namespace va {

// Pure. `turkish` is true exactly when the item data is Turkish: then a capital I lowers to the
// dotless ı. Letters misread for digits next to digits become those digits, Cyrillic ё becomes е,
// and anything that is neither a letter nor a number separates words.
std::string normalize_ocr_text(std::string_view text, bool turkish);

// The normaliser as the item search takes it: Turkish rules for Turkish data.
OcrNormalizer ocr_text_normalizer();

}  // namespace va
