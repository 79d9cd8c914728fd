#include "platform/tesseract_ocr.hpp"

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace va::platform {

namespace {

const char* engine_language(Language lang) {
  switch (lang) {
    case Language::En: return "eng";
    case Language::Tr: return "tur";
    case Language::Ru: return "rus";
  }
  return "eng";
}

// Owns the text tesseract hands out.
struct TextDeleter {
  void operator()(char* p) const { delete[] p; }
};

}  // namespace

std::filesystem::path default_tessdata_dir() {
  if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix && *prefix) return prefix;
  return "/usr/share/tesseract-ocr/5/tessdata";
}

TesseractRecognizer::TesseractRecognizer(std::optional<std::filesystem::path> tessdata,
                                         std::chrono::milliseconds deadline)
    : tessdata_(tessdata ? *tessdata : default_tessdata_dir()), deadline_(deadline) {
  // Tesseract runs parts of recognition on teams of OpenMP threads that spin while they wait. For
  // a tooltip of two lines one thread is several times faster, and on a busy machine (the game
  // runs beside us) a spinning team takes seconds. No other part of the program uses OpenMP.
  omp_set_max_active_levels(0);
}

TesseractRecognizer::~TesseractRecognizer() {
  for (auto& [lang, api] : engines_) api->End();
}

Result<std::vector<std::string>> TesseractRecognizer::available_language_tags() {
  std::error_code ec;
  std::filesystem::directory_iterator it(tessdata_, ec);
  if (ec) return fail("ocr_unavailable", ec.message());
  std::vector<std::string> names;
  for (const auto& entry : it) {
    const auto& path = entry.path();
    if (path.extension() != ".traineddata" || !entry.is_regular_file(ec)) continue;
    names.push_back(path.stem().string());
  }
  std::sort(names.begin(), names.end());
  for (auto& name : names) {
    if (name == "eng") name = "en";
    else if (name == "tur") name = "tr";
    else if (name == "rus") name = "ru";
  }
  return names;
}

tesseract::TessBaseAPI* TesseractRecognizer::engine(Language lang) {
  if (auto it = engines_.find(lang); it != engines_.end()) return it->second.get();
  auto api = std::make_unique<tesseract::TessBaseAPI>();
  // Tesseract's diagnostics would land on the program's error stream; they say nothing a user needs.
  api->SetVariable("debug_file", "/dev/null");
  std::string dir = tessdata_.string();
  if (!dir.empty() && dir.back() != '/') dir.push_back('/');
  if (api->Init(dir.c_str(), engine_language(lang), tesseract::OEM_LSTM_ONLY) != 0) return nullptr;
  api->SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
  return engines_.emplace(lang, std::move(api)).first->second.get();
}

Result<std::vector<std::string>> TesseractRecognizer::recognize_lines(std::span<const uint8_t> bgra, uint32_t width,
                                                                      uint32_t height, Language lang) {
  if (bgra.size() != size_t{width} * height * 4 || width == 0 || height == 0) return fail("ocr_failed");
  tesseract::TessBaseAPI* api = engine(lang);
  if (!api) return fail("language_pack_missing");

  // The tooltip image is light text on black; tesseract reads dark text on a light page best.
  std::vector<uint8_t> grey(size_t{width} * height);
  for (size_t i = 0; i < grey.size(); ++i) {
    const uint8_t* p = &bgra[i * 4];
    grey[i] = static_cast<uint8_t>(255 - ((29u * p[0] + 150u * p[1] + 77u * p[2]) >> 8));
  }
  api->SetImage(grey.data(), static_cast<int>(width), static_cast<int>(height), 1, static_cast<int>(width));
  api->SetSourceResolution(300);

  tesseract::ETEXT_DESC monitor;
  monitor.set_deadline_msecs(static_cast<int32_t>(deadline_.count()));
  const int status = api->Recognize(&monitor);
  if (status != 0 || monitor.deadline_exceeded()) {
    api->Clear();
    return fail("ocr_failed");
  }
  std::unique_ptr<char[], TextDeleter> text(api->GetUTF8Text());
  api->Clear();
  if (!text) return fail("ocr_failed");

  std::vector<std::string> lines;
  std::string_view rest(text.get());
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\f')) line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    if (!line.empty()) lines.emplace_back(line);
  }
  return lines;
}

}  // namespace va::platform
