/*
 * Tests the Tesseract-backed recognizer against tessdata folders built inside a temporary
 * directory. The first test links only the English and Russian data from the system folder and
 * checks the language tags the recognizer lists. It then renders a tooltip line, finds and
 * prepares its box, and expects a Turkish request to read the English text. The second test checks
 * the error codes for a folder that does not exist and for an empty folder.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "ocr/recognize.hpp"
#include "ocr/tooltip_image.hpp"
#include "platform/tesseract_ocr.hpp"
#include "support/temp_dir.hpp"
#include "support/tooltip_text.hpp"

namespace va {
namespace {

namespace fs = std::filesystem;

// A language counts as installed only when its .traineddata file sits directly in the folder.
bool installed(const fs::path& dir, const char* name) { return fs::exists(dir / (std::string(name) + ".traineddata")); }

// A tessdata folder holding only the English and Russian data.
fs::path english_and_russian_only(const fs::path& into) {
  const fs::path system = platform::default_tessdata_dir();
  fs::create_directories(into);
  // The files are symbolic links, not copies; create_symlink throws if the link already exists, so
  // `into` must be a fresh folder like the one TempDir gives.
  for (const char* name : {"eng", "rus"}) fs::create_symlink(system / (std::string(name) + ".traineddata"),
                                                             into / (std::string(name) + ".traineddata"));
  return into;
}

TEST(TesseractOcr, ReadsARenderedTooltipLineForTurkishWithEnglishData) {
  const fs::path system = platform::default_tessdata_dir();
  if (!installed(system, "eng") || !installed(system, "rus")) GTEST_SKIP() << "tesseract data not installed";
  test::TempDir tmp;
  platform::TesseractRecognizer rec(english_and_russian_only(tmp.path() / "tessdata"));

  auto tags = rec.available_language_tags();
  ASSERT_TRUE(tags);
  // Comparing whole vectors also checks the order: en before ru.
  EXPECT_EQ(*tags, (std::vector<std::string>{"en", "ru"}));

  test::Canvas capture(760, 360);
  test::draw_tooltip_text(capture, 200, 120, 260, 70, {"Graphics card"});
  auto box = find_tooltip_box(capture.px, capture.width, capture.height, 1.0, 300, 150);
  ASSERT_TRUE(box);
  auto image = prepare_ocr_image(capture.px, capture.width, capture.height, *box);
  ASSERT_TRUE(image);
  // Only en and ru data exist, yet Tr succeeds and reads the English words, so recognize_text does
  // not stop with language_pack_missing here.
  auto text = recognize_text(&rec, image->bgra, image->width, image->height, Language::Tr);
  ASSERT_TRUE(text) << text.error().code;
  EXPECT_EQ(*text, "Graphics card");
}

TEST(TesseractOcr, MissingDataFolderAndMissingLanguage) {
  test::TempDir tmp;
  platform::TesseractRecognizer none(tmp.path() / "nothing-here");
  // With no folder at all, listing languages fails as ocr_unavailable.
  EXPECT_EQ(none.available_language_tags().error().code, "ocr_unavailable");

  fs::create_directories(tmp.path() / "empty");
  platform::TesseractRecognizer empty(tmp.path() / "empty");
  std::vector<uint8_t> px(64 * 64 * 4, 0);
  // An empty folder that does exist gets past that check; the failure only comes when a language
  // is asked for. The buffer is one 64x64 image at four bytes per pixel.
  auto lines = empty.recognize_lines(px, 64, 64, Language::Tr);
  ASSERT_FALSE(lines);
  EXPECT_EQ(lines.error().code, "language_pack_missing");
}

}  // namespace
}  // namespace va
