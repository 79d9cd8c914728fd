#pragma once
// Text recognition with tesseract 5. The installed recognizer languages are the traineddata files
// of the tessdata folder; one engine per language is made on first use and kept. Recognition has a
// deadline, so a hard image cannot hold the price-tip worker (and a tip on screen) for long.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "ocr/recognize.hpp"

namespace tesseract {
class TessBaseAPI;
}

namespace va::platform {

class TesseractRecognizer final : public TextRecognizer {
 public:
  // `tessdata` is the folder of the *.traineddata files; by default $TESSDATA_PREFIX, else the
  // folder of Debian's tesseract-ocr packages.
  explicit TesseractRecognizer(std::optional<std::filesystem::path> tessdata = std::nullopt,
                               std::chrono::milliseconds deadline = std::chrono::milliseconds(2000));
  ~TesseractRecognizer() override;

  // The traineddata names, "eng", "tur" and "rus" given as "en", "tr" and "ru", in name order.
  Result<std::vector<std::string>> available_language_tags() override;
  Result<std::vector<std::string>> recognize_lines(std::span<const uint8_t> bgra, uint32_t width, uint32_t height,
                                                   Language lang) override;

  const std::filesystem::path& tessdata() const { return tessdata_; }

 private:
  tesseract::TessBaseAPI* engine(Language lang);

  std::filesystem::path tessdata_;
  std::chrono::milliseconds deadline_;
  std::map<Language, std::unique_ptr<tesseract::TessBaseAPI>> engines_;
};

// The default tessdata folder.
std::filesystem::path default_tessdata_dir();

}  // namespace va::platform
