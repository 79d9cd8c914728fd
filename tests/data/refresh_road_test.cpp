// The refresh end to end against loopback servers: the data server with its manifest and gzip
// objects, the community service with conditional requests, the cache file and the installation
// snapshot.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "data/cache.hpp"
#include "data/commands.hpp"
#include "data/scheduler.hpp"
#include "data/snapshot_index.hpp"
#include "data/store.hpp"
#include "data/refresh_servers.hpp"
#include "settings/log_capture.hpp"

namespace va {
namespace {

using test::CommunityServer;
using test::RelayServer;

constexpr int64_t kNow = 1'780'000'000'000;  // 2026-05-28
const DatasetId kPricesPve = DatasetId::prices(GameMode::Pve);

std::string prices_body(int price) {
  return R"({"data":{"items":[{"id":"6a01","avg24hPrice":)" + std::to_string(price) +
         R"(,"lastLowPrice":90,"updated":null,"sellFor":[{"priceRUB":50,"vendor":{"name":"Bosun","normalizedName":"bosun"}}]}]},"errors":null})";
}

class Events : public EventSink {
 public:
  // Records each event twice, once parsed for structural checks and once as the raw payload text
  // so the exact serialisation can be compared; notify_all wakes any wait_for_count waiter.
  bool emit(std::string_view event, std::string_view payload_json) override {
    std::lock_guard lk(mu_);
    seen_.emplace_back(std::string(event), nlohmann::json::parse(payload_json));
    texts_.emplace_back(payload_json);
    cv_.notify_all();
    return true;
  }
  // Targeted events are accepted and dropped; these tests only observe broadcast events through
  // emit.
  bool emit_to(std::string_view, std::string_view, std::string_view) override { return true; }
  std::vector<std::string> texts() {
    std::lock_guard lk(mu_);
    return texts_;
  }
  // Returns false if fewer than n events have arrived after 20 seconds, so a stalled refresh fails
  // the test instead of hanging it.
  bool wait_for_count(size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(20), [&] { return seen_.size() >= n; });
  }
  std::vector<std::pair<std::string, nlohmann::json>> seen() {
    std::lock_guard lk(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, nlohmann::json>> seen_;
  std::vector<std::string> texts_;
};

// Runs no work of its own: block_on on it gives the runtime one turn, which lets the spawned
// refresh loop start before any read happens.
asio::awaitable<void> nothing() { co_return; }

std::vector<std::string> paths_of(const std::vector<test::SeenRequest>& seen) {
  std::vector<std::string> out;
  for (const auto& s : seen) out.push_back(s.path);
  return out;
}

TEST(RefreshRoad, FirstReadWakesAPassThatServesTheDataServersCopy) {
  RelayServer relay;
  relay.publish("prices.pve", prices_body(100), "2026-05-27T00:00:00Z");
  test::TempDir dir;
  auto clock = std::make_shared<FakeClock>(kNow);
  auto cache = open_data_cache(dir / "data-cache.db");
  ASSERT_TRUE(cache);
  auto svc = test::test_service(relay.base(), "https://127.0.0.1:1/", clock, {}, std::move(*cache));

  AppHandle app;
  app.registry().manage(svc);
  auto events = std::make_shared<Events>();
  app.set_event_sink(events);

  Runtime rt(1, 2);
  RefreshContext ctx;
  ctx.service = svc;
  ctx.app = &app;
  // The loop parks until something wakes it, so nothing is fetched until the first prices read
  // below asks for the dataset.
  rt.spawn("veri yenileme", run_refresh_loop(ctx));
  rt.block_on(nothing());  // the task has started and installed its wake-up

  auto first = get_prices_reply(app, {{"mode", "pve"}});
  ASSERT_TRUE(first);
  EXPECT_EQ(reply_text(*first), "null");  // an empty install has nothing yet

  // The empty first read is what wakes the loop; the data_changed event arrives once that pass has
  // stored prices.pve.
  ASSERT_TRUE(events->wait_for_count(1));
  auto seen = events->seen();
  EXPECT_EQ(seen[0].first, "data_changed");
  EXPECT_EQ(seen[0].second, (nlohmann::json{{"key", "prices.pve"}}));
  // The raw text is checked as well as the parsed JSON, so a change in key order or spacing in the
  // payload fails here.
  EXPECT_EQ(events->texts().at(0), R"({"key":"prices.pve"})");

  auto second_reply = get_prices_reply(app, {{"mode", "pve"}});
  ASSERT_TRUE(second_reply);
  auto second = std::optional<nlohmann::json>(nlohmann::json::parse(reply_text(*second_reply)));
  EXPECT_EQ((*second)["source"], "relay");
  EXPECT_EQ((*second)["data"][0]["avg24h"], 100);
  // The timestamp passed to relay.publish, in milliseconds, not the fake clock's kNow, so
  // fetched_at_ms reflects the data server's own time for the object.
  EXPECT_EQ((*second)["fetched_at_ms"], 1779840000000);

  // Exactly two requests: the manifest, then the object it names. The first manifest request has
  // no If-None-Match because there is no stored validator yet.
  auto requests = relay.log.take();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/v1/manifest.json");
  EXPECT_EQ(requests[0].headers.count("if-none-match"), 0u);
  EXPECT_EQ(requests[0].headers["accept"], "application/json");
  EXPECT_EQ(requests[0].headers["user-agent"].rfind("ZeduziRavar/", 0), 0u);
  // The object request advertises gzip, matching the compressed objects the loopback data server
  // serves.
  EXPECT_NE(requests[1].headers["accept-encoding"].find("gzip"), std::string::npos);

  // The rows are in the file as the table describes them.
  auto file = Database::open(dir / "data-cache.db");
  ASSERT_TRUE(file);
  auto st = file->prepare("select key, source, typeof(body) from datasets order by key");
  ASSERT_TRUE(st);
  std::vector<std::string> rows;
  while (*st->step()) rows.push_back(st->column_text(0) + "|" + st->column_text(1) + "|" + st->column_text(2));
  // Both the dataset and the manifest get a row, so the manifest's validator is kept for the next
  // pass's conditional request.
  EXPECT_EQ(rows, (std::vector<std::string>{"prices.pve|relay|blob", "relay.manifest|relay|blob"}));
  rt.stop();
}

TEST(RefreshRoad, UnchangedPassAsksOnlyTheManifestAndATamperedObjectKeepsTheOldData) {
  test::LogCapture log;
  RelayServer relay;
  relay.publish("prices.pve", prices_body(100), "2026-05-27T00:00:00Z");
  auto clock = std::make_shared<FakeClock>(kNow);
  auto svc = test::test_service(relay.base(), "https://127.0.0.1:1/", clock);
  Runtime rt(1, 2);
  RefreshRunner runner(RefreshContext{svc, nullptr, {}, nullptr, clock});
  mark_wanted(*svc, kPricesPve);

  // run_pass returns the keys whose data changed; a first fetch counts as a change, and it takes
  // two requests (manifest and object).
  EXPECT_EQ(rt.block_on(runner.run_pass()), std::vector<std::string>{"prices.pve"});
  EXPECT_EQ(paths_of(relay.log.take()).size(), 2u);

  // Not due yet: no request at all.
  clock->advance(60'000);
  EXPECT_TRUE(rt.block_on(runner.run_pass()).empty());
  EXPECT_TRUE(relay.log.take().empty());

  // Due, nothing changed: one conditional manifest request answered 304.
  clock->advance(1'800'000);
  EXPECT_TRUE(rt.block_on(runner.run_pass()).empty());
  auto unchanged = relay.log.take();
  ASSERT_EQ(unchanged.size(), 1u);
  EXPECT_EQ(unchanged[0].path, "/v1/manifest.json");
  EXPECT_FALSE(unchanged[0].headers["if-none-match"].empty());
  // A 304 still counts as a check: last_check_ms moves to now, which restarts the interval even
  // though nothing changed.
  svc->with_store([&](DataStore& s) { EXPECT_EQ(s.slots["prices.pve"].last_check_ms, clock->now_ms()); });

  // A new object whose bytes do not match the manifest's digest.
  relay.publish("prices.pve", prices_body(200), "2026-05-28T00:00:00Z");
  // The manifest advertises the digest of the 200 body while the object now serves the 666 body,
  // so the downloaded bytes fail verification.
  relay.tamper("prices.pve", prices_body(666));
  clock->advance(1'800'000);
  // The community service was asked a moment ago, so the data server's code stays the dataset's.
  svc->with_store([&](DataStore& s) { s.slots["prices.pve"].upstream_tried_at_ms = clock->now_ms() - 1; });
  // The manifest and the object are both fetched (two requests), yet nothing is reported as
  // changed because the object is rejected.
  EXPECT_TRUE(rt.block_on(runner.run_pass()).empty());
  EXPECT_EQ(relay.log.take().size(), 2u);
  svc->with_store([&](DataStore& s) {
    const auto& slot = s.slots["prices.pve"];
    EXPECT_EQ(slot.last_error, "checksum_mismatch");
    EXPECT_EQ(slot.failures, 1u);
    ASSERT_TRUE(slot.retry_at_ms);
    // The stored ETag is still the SHA-256 of the old body, showing the rejected object replaced
    // nothing.
    EXPECT_EQ(slot.current->etag, sha256_hex(prices_body(100)));
  });
  auto snap = prices_snapshot(*svc, GameMode::Pve);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->data[0].avg24h, 100);
  EXPECT_EQ(snap->source, DataSource::Relay);
  bool warned = false;
  // The warning names the dataset key and the error code in parentheses.
  for (const auto& l : log.lines()) warned |= l == "WARN veri yenilenemedi: prices.pve (checksum_mismatch)";
  EXPECT_TRUE(warned);
  rt.stop();
}

TEST(RefreshRoad, CommunityServiceStandsInWhileTheDataServerIsDown) {
  RelayServer relay;
  // With the data server down, the pass has to fall back to the community service for prices.pve.
  relay.down = true;
  CommunityServer community;
  community.put("pve/items", test::community_prices_document(), "Tue, 26 May 2026 10:00:00 GMT");
  community.put("pve/traders", test::community_traders_document(), "Mon, 25 May 2026 10:00:00 GMT");
  community.put("pve/traders_en", test::community_translation_document(), "Mon, 25 May 2026 10:00:00 GMT");
  auto clock = std::make_shared<FakeClock>(kNow);
  // This service also gets a real community base URL, unlike the other tests that pass an
  // unreachable one.
  auto svc = test::test_service(relay.base(), community.base(), clock);
  Runtime rt(1, 2);
  RefreshRunner runner(RefreshContext{svc, nullptr, {}, nullptr, clock});
  mark_wanted(*svc, kPricesPve);

  EXPECT_EQ(rt.block_on(runner.run_pass()), std::vector<std::string>{"prices.pve"});
  auto snap = prices_snapshot(*svc, GameMode::Pve);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->source, DataSource::Upstream);
  // A prices dataset takes its time from the items document's Last-Modified.
  EXPECT_EQ(snap->fetched_at_ms, 1'779'789'600'000u);
  ASSERT_EQ(snap->data.size(), 1u);
  EXPECT_EQ(snap->data[0].item_id, "6a01");
  auto first = community.log.take();
  // One request per community document, each unconditional since nothing is cached yet.
  ASSERT_EQ(first.size(), 3u);
  for (const auto& r : first) {
    EXPECT_EQ(r.headers.count("if-none-match"), 0u);
    EXPECT_EQ(r.headers.count("if-modified-since"), 0u);
  }
  auto row = svc->with_cache([](Database& db) { return read_cached_row(db, "prices.pve"); });
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->source, DataSource::Upstream);
  // For a community dataset the ETag is a "json:" prefixed object keyed by document path, holding
  // each document's own validators.
  EXPECT_EQ((*row)->etag->rfind("json:{\"pve/items\":{\"etag\":", 0), 0u);

  // Three hours later: every document is asked conditionally and answers 304; nothing changes.
  clock->advance(10'800'000);
  EXPECT_TRUE(rt.block_on(runner.run_pass()).empty());
  auto second = community.log.take();
  ASSERT_EQ(second.size(), 3u);
  for (auto& r : second) {
    // Each document is re-asked with both its stored ETag and its Last-Modified.
    EXPECT_FALSE(r.headers["if-none-match"].empty()) << r.path;
    EXPECT_FALSE(r.headers["if-modified-since"].empty()) << r.path;
  }
  auto again = prices_snapshot(*svc, GameMode::Pve);
  // All three answered 304, so the snapshot keeps the original time and source.
  EXPECT_EQ(again->fetched_at_ms, snap->fetched_at_ms);
  EXPECT_EQ(again->source, DataSource::Upstream);
  svc->with_store([&](DataStore& s) {
    EXPECT_EQ(s.slots["prices.pve"].last_check_ms, clock->now_ms());
    // A pass where every document is unchanged records a successful check: last_check_ms is
    // updated and last_error is cleared.
    EXPECT_FALSE(s.slots["prices.pve"].last_error);
  });
  rt.stop();
}

TEST(RefreshRoad, OfflineStartServesTheInstallationSnapshot) {
  const auto index = load_snapshot_index(std::filesystem::path(VA_SOURCE_DIR) / "resources");
  // The installation snapshot under resources lists 14 entries.
  ASSERT_EQ(index.entries.size(), 14u);
  auto clock = std::make_shared<FakeClock>(system_now_ms());
  // No HTTP client: every request fails at once with "client_init".
  auto svc = std::make_shared<DataService>("https://relay.test/v1/", "https://community.test/", "ua", index,
                                           std::make_shared<HttpFetcher>(), open_memory_data_cache(), clock);
  // Before any pass, every dataset loads from the installation snapshot with source Bundled.
  for (const auto& id : all_datasets()) {
    auto value = load_dataset(*svc, id);
    ASSERT_TRUE(value) << dataset_key(id);
    EXPECT_EQ(value->source, DataSource::Bundled);
  }

  Runtime rt(1, 2);
  RefreshRunner runner(RefreshContext{svc, nullptr, {}, nullptr, clock});
  auto items = items_snapshot(*svc, Language::Tr);
  // Every fetch fails, so the pass reports no changed keys.
  EXPECT_TRUE(rt.block_on(runner.run_pass()).empty());
  items = items_snapshot(*svc, Language::Tr);
  ASSERT_TRUE(items);
  EXPECT_EQ(items->source, DataSource::Bundled);
  // The bundled Turkish items are still served after the failed pass.
  EXPECT_EQ(items->data[0].name, "İvo saha erzağı");
  // The failure is recorded on the slot while the bundled data stays in use.
  svc->with_store([](DataStore& s) { EXPECT_EQ(s.slots["items.tr"].last_error, "client_init"); });

  // The other kinds, modes and languages also resolve from the bundle; the counts are those of the
  // bundled files.
  auto prices = prices_snapshot(*svc, GameMode::Regular);
  ASSERT_TRUE(prices);
  ASSERT_GE(prices->data.size(), 5u);
  auto tasks = tasks_snapshot(*svc, Language::Ru, GameMode::Pve);
  ASSERT_TRUE(tasks);
  EXPECT_EQ(tasks->data.size(), 3u);
  auto hideout = hideout_snapshot(*svc, Language::Ru);
  ASSERT_TRUE(hideout);
  EXPECT_EQ(hideout->data.size(), 2u);
  rt.stop();
}

}  // namespace
}  // namespace va
