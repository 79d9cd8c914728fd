// parse_dataset throughput. Goal: at least 300 MB/s on a 20,000-item body and on a 50 MB tasks body.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "data/reader.hpp"
#include "data_fixtures.hpp"

namespace {

void run(benchmark::State& state, va::DatasetKind kind, const std::string& body) {
  for (auto _ : state) {
    auto r = va::parse_dataset(kind, body);
    if (!r) state.SkipWithError("body refused");
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}

void BM_ParseItems20000(benchmark::State& state) {
  static const std::string body = va::bench::items_body(20000);
  run(state, va::DatasetKind::Items, body);
}
BENCHMARK(BM_ParseItems20000)->Unit(benchmark::kMillisecond);

void BM_ParseTasks50MB(benchmark::State& state) {
  static const std::string body = va::bench::tasks_body(50u << 20);
  run(state, va::DatasetKind::Tasks, body);
}
BENCHMARK(BM_ParseTasks50MB)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Reference on the same machine and load: a generic DOM parser over the same bodies, no checks.
void BM_ReferenceDomParseItems20000(benchmark::State& state) {
  static const std::string body = va::bench::items_body(20000);
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(body);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_ReferenceDomParseItems20000)->Unit(benchmark::kMillisecond);

}  // namespace
