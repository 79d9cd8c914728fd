/*
 * Maps installed recognizer language tags to the app's languages, picks a language with an
 * English–Turkish fallback, and runs the platform recognizer on a checked image. recognize_text
 * checks the sizes first, then asks for the tags, lets choose_recognizer_language pick, and joins
 * the lines it returns.
 */
#include "ocr/recognize.hpp"

#include <limits>
#include <optional>

namespace va {

// Only the part before the first separator counts, so "en-US" and "EN_gb" give English, while
// "eng" or an empty tag give nothing.
std::optional<Language> recognizer_tag_language(std::string_view tag) {
  auto cut = tag.find_first_of("-_");
  std::string_view head = tag.substr(0, cut);
  if (head.size() != 2) return std::nullopt;
  std::string lower;
  for (char c : head) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c);
  if (lower == "en") return Language::En;
  if (lower == "tr") return Language::Tr;
  if (lower == "ru") return Language::Ru;
  return std::nullopt;
}

Result<Language> choose_recognizer_language(const std::vector<std::string>& tags, Language wanted) {
  std::vector<Language> kept;
  for (const auto& tag : tags) {
    if (auto lang = recognizer_tag_language(tag)) kept.push_back(*lang);
  }
  auto have = [&](Language l) {
    for (Language k : kept)
      if (k == l) return true;
    return false;
  };
  // Tags that name no known language were dropped above; with English wanted and only "tr-TR"
  // installed, Turkish is returned.
  if (have(wanted)) return wanted;
  if (wanted == Language::En && have(Language::Tr)) return Language::Tr;
  if (wanted == Language::Tr && have(Language::En)) return Language::En;
  return fail("language_pack_missing");
}

Result<std::string> recognize_text(TextRecognizer* recognizer, std::span<const uint8_t> bgra, int64_t width,
                                   int64_t height, Language lang) {
  if (width <= 0 || height <= 0 || width > std::numeric_limits<uint32_t>::max() ||
      height > std::numeric_limits<uint32_t>::max())
    return fail("invalid_image");
  // Each side is at most 2^32−1, so the 128-bit product cannot overflow; a 100 × 50 image needs
  // exactly 20,000 bytes.
  const unsigned __int128 bytes = static_cast<unsigned __int128>(width) * static_cast<unsigned __int128>(height) * 4;
  if (bytes != bgra.size()) return fail("invalid_image");
  if (!recognizer) return fail("ocr_unavailable");
  auto tags = recognizer->available_language_tags();
  if (!tags) return fail("ocr_unavailable");
  auto chosen = choose_recognizer_language(*tags, lang);
  if (!chosen) return tl::unexpected(chosen.error());
  auto lines = recognizer->recognize_lines(bgra, static_cast<uint32_t>(width), static_cast<uint32_t>(height), *chosen);
  if (!lines) return tl::unexpected(lines.error());
  std::string text;
  for (size_t i = 0; i < lines->size(); ++i) {
    if (i) text.push_back('\n');
    text += (*lines)[i];
  }
  return text;
}

}  // namespace va
