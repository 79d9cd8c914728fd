// The price tooltip's hot path at scale 1.0, warm (engines made, index built, match cached).
// Goals: lookup_price_at on an X display (real capture, real recognition, the installation's data
// snapshot) p99 under 100 ms, and everything but recognition p99 under 10 ms; find_tooltip_box under
// 20 ms on a capture with minimal runs on every row; recognize_text within 1.1 × the bare
// tesseract call on the same image.
#include <benchmark/benchmark.h>

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "../tests/support/price_tip_fakes.hpp"
#include "../tests/support/temp_dir.hpp"
#include "../tests/support/tooltip_text.hpp"
#include "data/cache.hpp"
#include "data/snapshot_index.hpp"
#include "ocr/recognize.hpp"
#include "ocr/tooltip.hpp"
#include "ocr/tooltip_image.hpp"
#include "platform/tesseract_ocr.hpp"
#include "platform/x11_screen.hpp"

// Xlib's macros would clash with the program's names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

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

// Recognition with its own time kept, so the rest of the lookup can be told apart.
class TimedRecognizer : public va::TextRecognizer {
 public:
  va::platform::TesseractRecognizer inner;
  std::chrono::nanoseconds last{0};
  va::Result<std::vector<std::string>> available_language_tags() override { return inner.available_language_tags(); }
  va::Result<std::vector<std::string>> recognize_lines(std::span<const uint8_t> bgra, uint32_t w, uint32_t h,
                                                       va::Language lang) override {
    auto t0 = std::chrono::steady_clock::now();
    auto r = inner.recognize_lines(bgra, w, h, lang);
    last = std::chrono::steady_clock::now() - t0;
    return r;
  }
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void BM_LookupPriceAt(benchmark::State& state) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return state.SkipWithError("needs an X display");
  // The game's tooltip on the screen: an override-redirect window at (300, 200) holding the frame.
  Canvas art(400, 200, va::test::Bgr{40, 70, 60});
  va::test::draw_tooltip_text(art, 60, 40, 300, 90, {"Twine spool", "Tools"});
  XSetWindowAttributes attrs{};
  attrs.override_redirect = True;
  ::Window win = XCreateWindow(d, DefaultRootWindow(d), 300, 200, 400, 200, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect, &attrs);
  XMapRaised(d, win);
  XSync(d, False);
  XImage* image = XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), DefaultDepth(d, DefaultScreen(d)), ZPixmap, 0,
                               reinterpret_cast<char*>(art.px.data()), 400, 200, 32, 400 * 4);
  GC gc = XCreateGC(d, win, 0, nullptr);
  XPutImage(d, win, gc, image, 0, 0, 0, 0, 400, 200);
  XSync(d, False);

  va::test::TempDir tmp;
  auto index = va::load_snapshot_index(std::filesystem::path(VA_SOURCE_DIR) / "resources");
  auto data = std::make_shared<va::DataService>("", "", "ua", index, nullptr,
                                                std::move(*va::open_data_cache(tmp.path() / "cache.db")));
  va::AppHandle app;
  auto windows = std::make_shared<va::pricetip_fakes::FakeWindows>();
  windows->monitor_list = std::vector<va::MonitorInfo>{
      {"screen", 1.0, 0, 0, static_cast<uint32_t>(DisplayWidth(d, 0)), static_cast<uint32_t>(DisplayHeight(d, 0))}};
  app.registry().manage(std::static_pointer_cast<va::WindowService>(windows));
  app.set_event_sink(std::make_shared<va::pricetip_fakes::RecordingSink>());
  // Argument 1: captures through shared memory, as the program makes them; 0: plain requests.
  std::shared_ptr<va::platform::X11Screen> screen = va::platform::X11Screen::open(nullptr, state.range(0) != 0);
  auto recognizer = std::make_shared<TimedRecognizer>();
  auto w = va::make_price_tip_worker(&app, va::Settings{}, data, std::make_shared<va::LiveStateCell>(),
                                     va::PriceTipDevices{screen, screen, recognizer});
  const int32_t x = 300 + 60 + 80, y = 200 + 40 + 30;
  va::lookup_price_at(w, x, y);  // warm: engine, index, cache
  if (!w.shown_tip) return state.SkipWithError("no tip was shown");

  std::vector<double> total_ms, rest_ms;
  for (auto _ : state) {
    w.last_lookup.reset();
    auto t0 = std::chrono::steady_clock::now();
    va::lookup_price_at(w, x, y);
    const auto took = std::chrono::steady_clock::now() - t0;
    total_ms.push_back(std::chrono::duration<double, std::milli>(took).count());
    rest_ms.push_back(std::chrono::duration<double, std::milli>(took - recognizer->last).count());
  }
  state.counters["p99_ms"] = percentile(total_ms, 0.99);
  state.counters["p50_ms"] = percentile(total_ms, 0.50);
  state.counters["p99_without_recognition_ms"] = percentile(rest_ms, 0.99);
  state.counters["p50_without_recognition_ms"] = percentile(rest_ms, 0.50);
  image->data = nullptr;  // the canvas owns the pixels
  XDestroyImage(image);
  XFreeGC(d, gc);
  XDestroyWindow(d, win);
  XCloseDisplay(d);
}
BENCHMARK(BM_LookupPriceAt)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(200);

// The capture alone: 760 × 360 pixels of the root window, through the memory segment shared with
// the X server (argument 1) and as plain image requests over the connection (argument 0).
void BM_CaptureRegion(benchmark::State& state) {
  auto screen = va::platform::X11Screen::open(nullptr, state.range(0) != 0);
  if (!screen) return state.SkipWithError("needs an X display");
  std::vector<double> ms;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto px = va::capture_region(screen.get(), 100, 100, 760, 360);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    if (!px) return state.SkipWithError("capture failed");
    benchmark::DoNotOptimize(px);
  }
  state.counters["p50_ms"] = percentile(ms, 0.50);
  state.counters["p99_ms"] = percentile(ms, 0.99);
}
BENCHMARK(BM_CaptureRegion)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
