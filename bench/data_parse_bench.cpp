// parse_dataset throughput. Goals: at least 300 MB/s on a 20,000-item body; at least 400 MB/s on a
// 50 MB tasks body, within 1.3 times the items figure per byte and within 4 times simdjson's DOM
// parse of the same tasks body (the reference below, which checks no rule and builds no records).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <simdjson.h>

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

// The same tasks records in a body the size of the items body: per byte the two kinds cost the
// same here, so the gap to the 50 MB body is the size itself (fresh memory and cache misses for
// a model of about 80 MB), not the tasks' records.
void BM_ParseTasks4MB(benchmark::State& state) {
  static const std::string body = va::bench::tasks_body(4u << 20);
  run(state, va::DatasetKind::Tasks, body);
}
BENCHMARK(BM_ParseTasks4MB)->Unit(benchmark::kMillisecond);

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

// Reference for the tasks body: simdjson's DOM parse, used as that library intends (one parser
// reused across bodies, the body already padded), so the figure is its best case.
void BM_ReferenceSimdjsonDomTasks50MB(benchmark::State& state) {
  static const std::string body = va::bench::tasks_body(50u << 20);
  static const simdjson::padded_string padded(body);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element doc;
    if (parser.parse(padded).get(doc) != simdjson::SUCCESS) state.SkipWithError("body refused");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_ReferenceSimdjsonDomTasks50MB)->Unit(benchmark::kMillisecond);

}  // namespace
