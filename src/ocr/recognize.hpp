#pragma once
// Text recognition of the prepared tooltip image, behind the platform's recognizer. The core
// checks the image, chooses the language among the installed ones and joins the recognised lines;
// the platform only lists its languages and reads lines.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/language.hpp"
#include "lib/result.hpp"

namespace va {

// The platform's text recognition. Used by the price-tip worker thread only.
class TextRecognizer {
 public:
  virtual ~TextRecognizer() = default;
  // Language tags of the installed recognizer languages ("en-US", "tr", ...), in the platform's
  // order; "ocr_unavailable" when the platform cannot list them.
  virtual Result<std::vector<std::string>> available_language_tags() = 0;
  // The text lines of a 4-byte-per-pixel image (blue, green, red, alpha), top to bottom, empty
  // lines left out; "language_pack_missing" when no engine can be made for the language,
  // "ocr_failed" when recognition fails.
  virtual Result<std::vector<std::string>> recognize_lines(std::span<const uint8_t> bgra, uint32_t width,
                                                           uint32_t height, Language lang) = 0;
};

// The language a tag stands for: the tag cut at its first "-" or "_" and lower-cased must be
// exactly "en", "tr" or "ru".
std::optional<Language> recognizer_tag_language(std::string_view tag);

// The first installed language equal to the wanted one; else English for Turkish and Turkish for
// English; Russian has no stand-in. "language_pack_missing" when none fits.
Result<Language> choose_recognizer_language(const std::vector<std::string>& tags, Language wanted);

// Recognises the image in the wanted language (or its stand-in); the lines are joined with one
// line feed between them. Errors: "invalid_image" (sizes that do not match the bytes),
// "ocr_unavailable" (no recognizer), "language_pack_missing", "ocr_failed".
Result<std::string> recognize_text(TextRecognizer* recognizer, std::span<const uint8_t> bgra, int64_t width,
                                   int64_t height, Language lang);

}  // namespace va
