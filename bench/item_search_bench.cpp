// search_items over 20,000 item names. Goal: p99 under 1 ms for a three-line recognised text.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "ocr/normalize.hpp"
#include "search/item_search.hpp"

namespace {

const char* kWords[] = {"Red",    "Blue",   "Military", "Power",  "Cable",  "Gas",   "Analyzer", "Bolts",
                        "Screw",  "Nut",    "Tube",     "Hose",   "Filter", "Water", "Ration",   "Kit",
                        "Medical", "Box",   "Case",     "Ammo",   "Round",  "Magazine", "Scope",  "Mount",
                        "Rail",   "Grip",   "Stock",    "Barrel", "Muzzle", "Brake", "Silencer", "Helmet",
                        "Armor",  "Plate",  "Vest",     "Rig",    "Bag",    "Key",   "Card",     "Pier",
                        "Room",   "Office", "Factory",  "Mark",   "Type",   "Model", "Tactical", "Light"};

// The fixed seed gives the same names on every run. Each name is three words drawn with repetition
// from 48 plus i mod 97, so two items can share a name.
std::vector<va::Item> make_items(size_t n) {
  std::mt19937 rng(42);
  std::uniform_int_distribution<size_t> word(0, std::size(kWords) - 1);
  std::vector<va::Item> items;
  for (size_t i = 0; i < n; ++i) {
    std::string name = std::string(kWords[word(rng)]) + " " + kWords[word(rng)] + " " + kWords[word(rng)] + " " +
                       std::to_string(i % 97);
    // The short name is the first eight bytes of the full name. Width and height are 1.
    items.push_back(va::Item{"id" + std::to_string(i), name, name.substr(0, 8), 1, 1, {}});
  }
  return items;
}

void BM_SearchThreeLines(benchmark::State& state) {
  // Static, so the items and the index are built once and kept out of every repetition's timing.
  static const auto items = make_items(20000);
  static const auto index = va::build_search_index(va::Language::En, items, va::ocr_text_normalizer());
  std::mt19937 rng(7);
  std::uniform_int_distribution<size_t> pick(0, items.size() - 1);
  std::vector<double> micros;
  for (auto _ : state) {
    std::string name = items[pick(rng)].name;
    // Overwriting the middle byte mimics one misread letter; the names are ASCII, so no character
    // is split.
    name[name.size() / 2] = 'x';  // one misread letter
    // The name sits between a header line and a price line, and the last line break is CRLF.
    const std::string text = "Examine item\n" + name + "\r\n12 345 RUB";
    // The clock brackets only search_items, so making the text and picking the name are not
    // counted.
    const auto t0 = std::chrono::steady_clock::now();
    auto m = va::search_items(index, text);
    const auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(m);
    micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["p50_us"] = micros[micros.size() / 2];
    // The index is n × 99 / 100, clamped to the last sample; with 1,000 samples it is element 990.
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
  }
}
BENCHMARK(BM_SearchThreeLines)->Unit(benchmark::kMicrosecond);

// Times index construction alone over the same static item list.
void BM_BuildIndex20000(benchmark::State& state) {
  static const auto items = make_items(20000);
  for (auto _ : state) {
    auto index = va::build_search_index(va::Language::En, items, va::ocr_text_normalizer());
    benchmark::DoNotOptimize(index);
  }
}
BENCHMARK(BM_BuildIndex20000)->Unit(benchmark::kMillisecond);

}  // namespace
