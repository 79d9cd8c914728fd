// A refresh pass in which nothing changed: all fourteen datasets due, held with the digests the
// data server's manifest lists, the manifest answered 304. Goal: one manifest request, no dataset
// parsing, under 5 ms of CPU per pass (measured as process CPU time, the loopback server's share
// included).
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include <nlohmann/json.hpp>

#include "data/cache.hpp"
#include "data/relay.hpp"
#include "data/scheduler.hpp"
#include "data/store.hpp"
#include "http/fetch.hpp"
#include "support/plain_http_loopback.hpp"

namespace {

using namespace va;

// Gives a minimal body for each of the four dataset kinds the switch handles; any other kind falls
// through to an empty body.
std::string body_for(const DatasetId& id) {
  switch (id.kind) {
    case DatasetKind::Items:
      return R"({"data":{"items":[{"id":"a","name":"A","shortName":"A","width":1,"height":1,"types":[]}]},"errors":null})";
    case DatasetKind::Prices:
      return R"({"data":{"items":[{"id":"a","avg24hPrice":1,"lastLowPrice":1,"updated":null,"sellFor":[]}]},"errors":null})";
    case DatasetKind::Tasks:
      return R"({"data":{"tasks":[]},"errors":null})";
    case DatasetKind::Hideout:
      return R"({"data":{"hideoutStations":[]},"errors":null})";
  }
  return {};
}

void BM_UnchangedPass(benchmark::State& state) {
  va::test::allow_plain_http_to_loopback();
  httplib::Server server;
  std::atomic<int> requests{0};
  nlohmann::json manifest = {{"schema_version", 1}, {"datasets", nlohmann::json::object()}};
  std::map<std::string, std::string> objects;
  for (const auto& id : all_datasets()) {
    // The manifest entry's sha256 is the digest of the exact body served, and the object path
    // carries its first 16 hex digits, so every dataset the first pass stores matches its manifest
    // entry.
    const std::string body = body_for(id), digest = sha256_hex(body), mkey = manifest_key(id);
    const std::string path = "v1/" + mkey + "/" + digest.substr(0, 16) + ".json.gz";
    manifest["datasets"][mkey] = {{"path", path}, {"sha256", digest}, {"fetched_at", "2026-05-27T00:00:00Z"}};
    // Keys get a leading slash because the object handler looks bodies up by the request path,
    // which starts with one.
    objects["/" + path] = body;
  }
  const std::string manifest_text = manifest.dump();
  // Answers 304 only when the client repeats the ETag that the first full answer handed out; every
  // call, 304 or not, counts as a request.
  server.Get("/v1/manifest.json", [&](const httplib::Request& req, httplib::Response& res) {
    ++requests;
    if (req.get_header_value("If-None-Match") == "\"m1\"") {
      res.status = 304;
      return;
    }
    res.set_header("ETag", "\"m1\"");
    res.set_content(manifest_text, "application/json");
  });
  server.Get(R"(/v1/.+)", [&](const httplib::Request& req, httplib::Response& res) {
    ++requests;
    res.set_content(objects.at(req.path), "application/json");
  });
  // Binds to a free loopback port, which then goes into the service's base URL.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread listener([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  auto clock = std::make_shared<FakeClock>(1'780'000'000'000);
  HttpClientOptions options;
  options.user_agent = program_user_agent();
  auto svc = std::make_shared<DataService>("http://127.0.0.1:" + std::to_string(port) + "/v1/", "http://127.0.0.1:1/",
                                           program_user_agent(), SnapshotIndex{},
                                           std::make_shared<HttpFetcher>(make_http_client(options)),
                                           open_memory_data_cache(), clock);
  // Marks all datasets as wanted, so every pass considers all of them.
  for (const auto& id : all_datasets()) mark_wanted(*svc, id);
  Runtime rt(1, 2);
  RefreshRunner runner(RefreshContext{svc, nullptr, {}, nullptr, clock});
  // The untimed first pass fetches the manifest and all fourteen bodies and keeps the manifest's
  // ETag for later passes.
  auto first = rt.block_on(runner.run_pass());
  if (first.size() != 14) state.SkipWithError("the first pass did not load every dataset");
  // Only requests made by timed passes are counted from here on.
  requests = 0;

  for (auto _ : state) {
    state.PauseTiming();
    // 86,400,001 ms is one day plus one millisecond.
    clock->advance(86'400'001);  // every dataset due again
    state.ResumeTiming();
    auto changed = rt.block_on(runner.run_pass());
    benchmark::DoNotOptimize(changed);
    if (!changed.empty()) state.SkipWithError("a pass reported a change");
  }
  // With one manifest request per pass, for example 500 requests over 500 iterations, this shows
  // 1.0.
  state.counters["requests_per_pass"] = benchmark::Counter(static_cast<double>(requests.load()) /
                                                           static_cast<double>(state.iterations()));
  // Stopping the server ends listen_after_bind, so the listener thread can be joined.
  rt.stop();
  server.stop();
  listener.join();
}
// Process CPU time adds up every thread, including the loopback server's.
BENCHMARK(BM_UnchangedPass)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace
