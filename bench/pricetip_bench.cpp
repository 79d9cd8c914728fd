// The price tooltip's hot path at scale 1.0, warm (engines made, index built, match cached).
// Goals: find_tooltip_box under 20 ms on a capture with minimal runs on every row;
// recognize_text within 1.1 × the bare tesseract call on the same image.
#include <benchmark/benchmark.h>

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "../tests/support/tooltip_text.hpp"
#include "ocr/recognize.hpp"
#include "ocr/tooltip_image.hpp"
#include "platform/tesseract_ocr.hpp"

namespace {

using va::test::Canvas;

// Every row full of frame-grey runs of exactly the minimal length (40 pixels), one dark pixel
// apart. With `every` > 1 the rows between stay dark, so each run passes the top-edge test and
// the search for a bottom edge runs for each of them.
Canvas minimal_runs(uint32_t every, bool aligned) {
  Canvas c(760, 360, va::test::kFill);
  for (uint32_t row = 0; row < c.height; row += every) {
    const uint32_t shift = aligned ? 0 : (row / every) % 3 * 3;  // misaligned: no bottom edge fits
    for (uint32_t x = shift; x + 40 <= c.width; x += 41) c.fill(x, row, 40, 1, va::test::kFrame);
  }
  return c;
}

void find_box(benchmark::State& state, uint32_t every, bool aligned) {
  const Canvas c = minimal_runs(every, aligned);
  for (auto _ : state) {
    auto box = va::find_tooltip_box(c.px, c.width, c.height, 1.0, 380, 300);
    benchmark::DoNotOptimize(box);
  }
}
void BM_FindTooltipBox_RunsOnEveryRow(benchmark::State& s) { find_box(s, 1, true); }
void BM_FindTooltipBox_TopEdgesEveryThirdRow(benchmark::State& s) { find_box(s, 3, true); }
void BM_FindTooltipBox_TopEdgesNoBottom(benchmark::State& s) { find_box(s, 3, false); }
BENCHMARK(BM_FindTooltipBox_RunsOnEveryRow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindTooltipBox_TopEdgesEveryThirdRow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindTooltipBox_TopEdgesNoBottom)->Unit(benchmark::kMillisecond);

// A two-line tooltip as the game draws it, prepared for recognition.
const va::OcrImage& two_line_image() {
  static const va::OcrImage image = [] {
    Canvas c(760, 360);
    va::test::draw_tooltip_text(c, 200, 120, 300, 90, {"Graphics card", "Electronics"});
    auto box = va::find_tooltip_box(c.px, c.width, c.height, 1.0, 300, 150);
    return *va::prepare_ocr_image(c.px, c.width, c.height, *box);
  }();
  return image;
}

void BM_RecognizeText(benchmark::State& state) {
  static va::platform::TesseractRecognizer rec;
  const auto& img = two_line_image();
  for (auto _ : state) {
    auto text = va::recognize_text(&rec, img.bgra, img.width, img.height, va::Language::En);
    if (!text) state.SkipWithError("recognition failed");
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_RecognizeText)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);

// The reference: the engine alone on the same (inverted grey) image, set up the same way.
void BM_BareTesseract(benchmark::State& state) {
  static va::platform::TesseractRecognizer same_process_settings;  // one thread, as the program runs it
  static tesseract::TessBaseAPI api;
  static bool ready = [] {
    api.SetVariable("debug_file", "/dev/null");
    std::string dir = va::platform::default_tessdata_dir().string() + "/";
    bool ok = api.Init(dir.c_str(), "eng", tesseract::OEM_LSTM_ONLY) == 0;
    api.SetPageSegMode(tesseract::PSM_SINGLE_BLOCK);
    return ok;
  }();
  if (!ready) return state.SkipWithError("no English data");
  const auto& img = two_line_image();
  std::vector<uint8_t> grey(size_t{img.width} * img.height);
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<uint8_t>(255 - img.bgra[i * 4 + 1]);
  for (auto _ : state) {
    api.SetImage(grey.data(), static_cast<int>(img.width), static_cast<int>(img.height), 1,
                 static_cast<int>(img.width));
    api.SetSourceResolution(300);
    tesseract::ETEXT_DESC monitor;
    api.Recognize(&monitor);
    std::unique_ptr<char[]> text(api.GetUTF8Text());
    benchmark::DoNotOptimize(text);
    api.Clear();
  }
}
BENCHMARK(BM_BareTesseract)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);

}  // namespace
