// Normalising a generated 30 MB tasks document of the community service into a dataset body.
// Goal: under 0.3 s per document, with peak memory well under ten times the document's size.
#include <benchmark/benchmark.h>

#include "velgan_json_fixtures.hpp"

using namespace va::velgan_json;

namespace {

const DocumentTable& documents() {
  static const DocumentTable docs = fixtures::tasks_documents(30u << 20);
  return docs;
}

void BM_NormaliseTasks30MB(benchmark::State& state) {
  const DocumentTable& docs = documents();
  const std::size_t doc_size = docs.at("regular/tasks")->size();
  std::size_t body_size = 0;
  for (auto _ : state) {
    auto body = normalise_documents(UpstreamKind::tasks, fixtures::task_paths(), docs);
    if (!body) {
      state.SkipWithError("normalisation failed");
      return;
    }
    body_size = body->size();
    benchmark::DoNotOptimize(body->data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc_size));
  state.counters["doc_MB"] = static_cast<double>(doc_size) / 1e6;
  state.counters["body_MB"] = static_cast<double>(body_size) / 1e6;
  std::size_t growth = fixtures::peak_growth_in_child([&] {
    auto body = normalise_documents(UpstreamKind::tasks, fixtures::task_paths(), docs);
    benchmark::DoNotOptimize(body);
  });
  state.counters["peak_growth_MB"] = static_cast<double>(growth) / 1e6;
  state.counters["peak_per_doc"] = static_cast<double>(growth) / static_cast<double>(doc_size);
}
BENCHMARK(BM_NormaliseTasks30MB)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
