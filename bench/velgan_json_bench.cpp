// Normalising a generated 30 MB tasks document of the community service into a dataset body.
// Goal: under 0.3 s per document, with peak memory well under ten times the document's size.
// Measured twice: the normalisation alone (documents to body text) and the whole job as the refresh
// runs it, with the check of the body by the dataset reader.
#include <benchmark/benchmark.h>

#include "velgan_json_fixtures.hpp"

using namespace va::velgan_json;

namespace {

const DocumentTable& documents() {
  static const DocumentTable docs = fixtures::tasks_documents(30u << 20);
  return docs;
}

const va::DatasetId kTasks = va::DatasetId::tasks(va::Language::En, va::GameMode::Regular);

template <class Run>
void run_and_measure(benchmark::State& state, Run&& run) {
  const DocumentTable& docs = documents();
  const std::size_t doc_size = docs.at("regular/tasks")->size();
  std::size_t body_size = 0;
  for (auto _ : state) {
    body_size = run(docs);
    if (body_size == 0) {
      state.SkipWithError("normalisation failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * doc_size));
  state.counters["doc_MB"] = static_cast<double>(doc_size) / 1e6;
  state.counters["body_MB"] = static_cast<double>(body_size) / 1e6;
  std::size_t growth = fixtures::peak_growth_in_child([&] { benchmark::DoNotOptimize(run(docs)); });
  state.counters["peak_growth_MB"] = static_cast<double>(growth) / 1e6;
  state.counters["peak_per_doc"] = static_cast<double>(growth) / static_cast<double>(doc_size);
}

void BM_NormaliseTasks30MB(benchmark::State& state) {
  run_and_measure(state, [](const DocumentTable& docs) -> std::size_t {
    auto body = normalise_upstream(kTasks, docs);
    return body ? body->size() : 0;
  });
}
BENCHMARK(BM_NormaliseTasks30MB)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_NormaliseAndCheckTasks30MB(benchmark::State& state) {
  run_and_measure(state, [](const DocumentTable& docs) -> std::size_t {
    auto checked = normalise_and_check(kTasks, docs);
    return checked ? checked->body.size() : 0;
  });
}
BENCHMARK(BM_NormaliseAndCheckTasks30MB)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
