// The get_items reply for 20,000 items: snapshot copy plus JSON writing. Goal: under 20 ms.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "data/cache.hpp"
#include "data/commands.hpp"
#include "data/service.hpp"
#include "data_fixtures.hpp"
#include "lib/app.hpp"

namespace {

void BM_GetItemsReply20000(benchmark::State& state) {
  va::AppHandle app;
  auto clock = std::make_shared<va::FakeClock>(2'000'000'000'000);
  auto svc = std::make_shared<va::DataService>("", "", "", va::SnapshotIndex{}, nullptr, va::open_memory_data_cache(),
                                               clock);
  const std::string body = va::bench::items_body(20000);
  va::CacheRow row{std::vector<uint8_t>(body.begin(), body.end()), std::nullopt, va::DataSource::Relay,
                   1'999'000'000'000, 1'999'000'000'000};
  svc->with_cache([&](va::Database& db) { return va::write_cache_row(db, "items.en", row); });
  app.registry().manage(svc);
  const nlohmann::json args{{"lang", "en"}};
  // The first call loads and parses the dataset once; replies after it are what is measured.
  if (!va::get_items_reply(app, args)) state.SkipWithError("no reply");
  size_t bytes = 0;
  for (auto _ : state) {
    auto reply = va::get_items_reply(app, args);
    std::string text = va::reply_text(*reply);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GetItemsReply20000)->Unit(benchmark::kMillisecond);

}  // namespace
