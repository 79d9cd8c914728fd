/*
 * Exercises DataService's store: how a slot's first load chooses between a bundled snapshot file
 * and a cached row, how refreshed values win, the status list, cache row encoding, the lock rule
 * and the data commands. The service is built lazily on the first service() call from the index
 * filled by snapshot_file, so snapshot_file must come before anything that calls service(),
 * cache_row included. It has no fetcher; refresh wakes only bump wakes_.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "data/cache.hpp"
#include "data/commands.hpp"
#include "data/service.hpp"
#include "data/status.hpp"
#include "data/store.hpp"
#include "data/update_gate.hpp"
#include "lib/app.hpp"

namespace va {
namespace {

namespace fs = std::filesystem;

// The name is pasted into the JSON unescaped, so it must hold no quotes or backslashes.
std::string items_body(const std::string& name) {
  return R"({"data":{"items":[{"id":"i1","name":")" + name + R"(","width":1,"height":1,"types":[]}]}})";
}
// One priced item with a single sale of 7 roubles to the vendor whose normalizedName is a; the
// commands test shows that name reused as trader_name.
const char* kPricesBody =
    R"({"data":{"items":[{"id":"p1","avg24hPrice":10,"sellFor":[{"priceRUB":7,"vendor":{"normalizedName":"a"}}]}]}})";

std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A data service over a real cache file and a real snapshot folder in a fresh temp directory.
class DataStoreTest : public ::testing::Test {
 protected:
  // Two random_device draws name a fresh folder; the fake clock starts far later than the fixed
  // times most tests store.
  void SetUp() override {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("va-data-store-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_ / "data");
    clock_ = std::make_shared<FakeClock>(2'000'000'000'000);
  }
  void TearDown() override {
    // The service goes first so the cache file is released before its folder is removed; removal
    // errors are ignored.
    svc_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void snapshot_file(const std::string& key, const std::string& file, const std::string& body, int64_t at_ms) {
    std::ofstream(dir_ / "data" / file, std::ios::binary) << body;
    index_.entries[key] = SnapshotEntry{file, at_ms};
  }

  DataService& service() {
    if (!svc_) {
      index_.folder = dir_ / "data";
      auto db = open_data_cache(dir_ / "cache" / "data-cache.db");
      EXPECT_TRUE(db);
      svc_ = std::make_shared<DataService>("https://relay.invalid/v1/", "https://up.invalid/", "ua", index_, nullptr,
                                           std::move(*db), clock_);
      svc_->set_refresh_wake([this] { ++wakes_; });
    }
    return *svc_;
  }

  void cache_row(const std::string& key, const std::string& body, uint64_t fetched, DataSource src = DataSource::Relay,
                 uint64_t checked = 0) {
    // Every row carries the etag etag-1, which later checks compare against; checked defaults to
    // 0.
    CacheRow row{bytes(body), std::string("etag-1"), src, fetched, checked};
    ASSERT_TRUE(service().with_cache([&](Database& db) { return write_cache_row(db, key, row); }));
  }

  DatasetSlot slot(const std::string& key) {
    // Returns a copy taken under the store lock; operator[] adds an empty slot for an unseen key.
    return service().with_store([&](DataStore& s) { return s.slots[key]; });
  }

  fs::path dir_;
  SnapshotIndex index_;
  std::shared_ptr<FakeClock> clock_;
  std::shared_ptr<DataService> svc_;
  std::atomic<int> wakes_{0};
};

// The snapshot is 1 ms newer than the row, so it wins, and none of the row's etag, check time or
// fetch source reaches the slot.
TEST_F(DataStoreTest, NewerSnapshotEntryWinsOverTheCacheRow) {
  snapshot_file("items.en", "items-en.json", items_body("Bundled"), 1'700'000'000'001);
  cache_row("items.en", items_body("Cached"), 1'700'000'000'000, DataSource::Relay, 1'700'000'000'500);
  auto snap = items_snapshot(service(), Language::En);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->source, DataSource::Bundled);
  EXPECT_EQ(snap->fetched_at_ms, 1'700'000'000'001u);
  EXPECT_EQ(snap->data.at(0).name, "Bundled");
  auto s = slot("items.en");
  EXPECT_FALSE(s.current->etag);
  EXPECT_FALSE(s.last_check_ms);
  EXPECT_FALSE(s.last_fetch_source);
}

// With equal times the row wins; the source reads Disk though the row was stored as Relay, while
// last_fetch_source keeps Relay and the row's etag and check time fill the slot.
TEST_F(DataStoreTest, EqualTimesGoToTheCache) {
  snapshot_file("items.en", "items-en.json", items_body("Bundled"), 1'700'000'000'000);
  cache_row("items.en", items_body("Cached"), 1'700'000'000'000, DataSource::Relay, 1'700'000'000'500);
  auto snap = items_snapshot(service(), Language::En);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->source, DataSource::Disk);
  EXPECT_EQ(snap->data.at(0).name, "Cached");
  auto s = slot("items.en");
  EXPECT_EQ(s.current->etag, "etag-1");
  EXPECT_EQ(s.last_check_ms, 1'700'000'000'500u);
  EXPECT_EQ(s.last_fetch_source, DataSource::Relay);
}

// The row is newer, 5'000 against 1'000, but unreadable, so the older snapshot serves.
TEST_F(DataStoreTest, BrokenCacheRowFallsBackToTheSnapshot) {
  snapshot_file("items.tr", "items-tr.json", items_body("Işık"), 1'000);
  cache_row("items.tr", "{not json", 5'000);
  auto snap = items_snapshot(service(), Language::Tr);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->source, DataSource::Bundled);
  EXPECT_EQ(snap->data.at(0).name, "Işık");
}

TEST_F(DataStoreTest, BodyStoredAsTextIsAReadFailureAndTheSnapshotServes) {
  snapshot_file("items.en", "items-en.json", items_body("Bundled"), 1'000);
  // Writes the body as text where a blob is expected, columns in the order key, body, etag,
  // source, fetched, checked; reading that row then fails rather than returning nothing.
  service().with_cache([](Database& db) {
    return db.exec(
        "INSERT INTO datasets VALUES ('items.en', '{}', NULL, 'relay', 9000, 9000)");
  });
  auto row = service().with_cache([](Database& db) { return read_cached_row(db, "items.en"); });
  EXPECT_FALSE(row);
  auto snap = items_snapshot(service(), Language::En);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->source, DataSource::Bundled);
}

// The listed file is removed and no row exists: the first read finds nothing, marks the slot
// wanted and loaded without counting a failure, and wakes the refresher once.
TEST_F(DataStoreTest, NothingAnywhereIsLoadedOnceAndWakesOnce) {
  snapshot_file("items.ru", "missing.json", "", 1'000);
  fs::remove(dir_ / "data" / "missing.json");
  EXPECT_FALSE(items_snapshot(service(), Language::Ru));
  EXPECT_EQ(wakes_.load(), 1);
  auto s = slot("items.ru");
  EXPECT_TRUE(s.wanted);
  EXPECT_TRUE(s.loaded);
  EXPECT_FALSE(s.current);
  EXPECT_EQ(s.failures, 0u);
  // A row written later is not read: the first load has happened.
  cache_row("items.ru", items_body("Late"), 1'000);
  EXPECT_FALSE(items_snapshot(service(), Language::Ru));
  EXPECT_EQ(wakes_.load(), 1);
}

// A slot already marked loaded by a refresh keeps its value; load_dataset hands back that same
// shared dataset, not the row.
TEST_F(DataStoreTest, ValueStoredByARefreshIsNotReplacedByTheDiskValue) {
  cache_row("items.en", items_body("Cached"), 1'000);
  auto fresh = std::make_shared<const Dataset>(std::vector<Item>{Item{"r", "Refreshed", "R", 1, 1, {}}});
  service().with_store([&](DataStore& s) {
    auto& sl = s.slots["items.en"];
    sl.loaded = true;
    sl.current = LoadedDataset{std::string("sha"), fresh, 3'000, DataSource::Relay};
    return 0;
  });
  auto v = load_dataset(service(), DatasetId::items(Language::En));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->source, DataSource::Relay);
  EXPECT_EQ(v->dataset, fresh);
}

// Six readers race the first load against a refresher that keeps replacing the slot; every read
// must see one item, and the refresher is woken once however many first reads overlap.
TEST_F(DataStoreTest, ConcurrentFirstReadsAndARefreshSeeOneValue) {
  snapshot_file("items.en", "items-en.json", items_body("Bundled"), 1'000);
  cache_row("items.en", items_body("Cached"), 2'000);
  auto& svc = service();
  std::atomic<bool> stop{false};
  std::thread refresher([&] {
    uint64_t n = 0;
    while (!stop) {
      auto ds = std::make_shared<const Dataset>(std::vector<Item>{Item{"r", "Refreshed", "R", 1, 1, {}}});
      svc.with_store([&](DataStore& s) {
        auto& sl = s.slots["items.en"];
        sl.loaded = true;
        sl.current = LoadedDataset{std::nullopt, ds, 10'000 + ++n, DataSource::Relay};
        return 0;
      });
    }
  });
  std::vector<std::thread> readers;
  std::atomic<int> bad{0};
  for (int t = 0; t < 6; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        auto snap = items_snapshot(svc, Language::En);
        if (!snap || snap->data.size() != 1) ++bad;
        // Once a refreshed value is served, the older disk value never comes back.
        if (snap && snap->source == DataSource::Relay && snap->data[0].name != "Refreshed") ++bad;
      }
    });
  }
  for (auto& r : readers) r.join();
  stop = true;
  refresher.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(wakes_.load(), 1);
}

// A 30-hour-old price row is marked Hidden yet still delivered in full, best trader price
// included.
TEST_F(DataStoreTest, OldPricesAreDeliveredInFullAsHidden) {
  cache_row("prices.pve", kPricesBody, clock_->now_ms() - 30ull * 3'600'000);
  auto snap = prices_snapshot(service(), GameMode::Pve);
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->freshness, Freshness::Hidden);
  ASSERT_EQ(snap->data.size(), 1u);
  EXPECT_EQ(snap->data[0].best_trader->price_rub, 7);
}

// With no data each of the 14 rows, items.en first and hideout.ru last, reads none, and listing
// status wakes nothing.
TEST_F(DataStoreTest, StatusListWithoutAnyData) {
  auto rows = dataset_status_list(service());
  ASSERT_EQ(rows.size(), 14u);
  const auto json = serialize_status_list(rows);
  EXPECT_EQ(json[0].dump(), R"({"key":"items.en","source":null,"fetched_at_ms":null,"freshness":"none","last_error":null})");
  for (const auto& r : json) EXPECT_EQ(r["freshness"], "none");
  EXPECT_EQ(json[13]["key"], "hideout.ru");
  EXPECT_EQ(wakes_.load(), 0);
}

// Status is computed without loading: the 2-hour-old price row reads Stale, and after 22 more
// hours, 24 in all, Hidden. A snapshot stamped now reads Fresh, and a slot holding only an error
// reads none.
TEST_F(DataStoreTest, StatusListBeforeAndAfterTheFirstRead) {
  const uint64_t now = clock_->now_ms();
  snapshot_file("hideout.en", "hideout-en.json", R"({"data":{"hideoutStations":[]}})", 5'000);
  snapshot_file("tasks.en.pve", "tasks-en-pve.json", R"({"data":{"tasks":[]}})", static_cast<int64_t>(now));
  cache_row("prices.regular", kPricesBody, now - 2 * 3'600'000, DataSource::Relay);
  cache_row("hideout.en", R"({"data":{"hideoutStations":[]}})", 5'000);
  service().with_store([](DataStore& s) {
    s.slots["items.tr"].last_error = "relay_missing";
    return 0;
  });
  auto rows = dataset_status_list(service());
  // find captures rows by reference, so after rows is reassigned it searches the new list.
  auto find = [&](const std::string& key) {
    for (auto& r : rows) {
      if (r.key == key) return r;
    }
    return DatasetStatusView{};
  };
  EXPECT_EQ(find("prices.regular").source, DataSource::Disk);  // the stored "relay" is not shown
  EXPECT_EQ(find("prices.regular").freshness, Freshness::Stale);
  EXPECT_EQ(find("hideout.en").source, DataSource::Disk);  // equal times
  EXPECT_EQ(find("tasks.en.pve").source, DataSource::Bundled);
  EXPECT_EQ(find("tasks.en.pve").freshness, Freshness::Fresh);
  EXPECT_EQ(find("items.tr").last_error, "relay_missing");
  EXPECT_EQ(find("items.tr").freshness, Freshness::None);
  // Nothing was loaded or wanted by the status list.
  EXPECT_FALSE(slot("prices.regular").wanted);
  EXPECT_FALSE(slot("prices.regular").loaded);

  clock_->advance(22 * 3'600'000);
  ASSERT_TRUE(prices_snapshot(service(), GameMode::Regular));
  rows = dataset_status_list(service());
  EXPECT_EQ(find("prices.regular").source, DataSource::Disk);
  EXPECT_EQ(find("prices.regular").freshness, Freshness::Hidden);
}

// With the cache table dropped, status still lists 14 rows and serves items.en from the snapshot.
TEST_F(DataStoreTest, StatusListSurvivesAMissingTable) {
  snapshot_file("items.en", "items-en.json", items_body("B"), 5'000);
  service().with_cache([](Database& db) { return db.exec("DROP TABLE datasets"); });
  auto rows = dataset_status_list(service());
  ASSERT_EQ(rows.size(), 14u);
  EXPECT_EQ(rows[0].source, DataSource::Bundled);
}

// On reading, Relay text reads as Disk and bundled as Bundled, a negative fetched time becomes 0,
// a NULL etag none, and an absent key an empty value rather than an error. Writing UINT64_MAX
// stores INT64_MAX, a write replaces the whole row, and touching an absent key succeeds.
TEST_F(DataStoreTest, CacheRowEncodings) {
  auto& svc = service();
  svc.with_cache([](Database& db) {
    return db.exec(
        "INSERT INTO datasets VALUES ('a', x'00', NULL, 'Relay', -5, 7);"
        "INSERT INTO datasets VALUES ('b', x'00', 'e', 'bundled', 1, 2);");
  });
  auto a = svc.with_cache([](Database& db) { return read_cached_row(db, "a"); });
  ASSERT_TRUE(a && *a);
  EXPECT_EQ((*a)->source, DataSource::Disk);
  EXPECT_EQ((*a)->fetched_at_ms, 0u);
  EXPECT_FALSE((*a)->etag);
  auto b = svc.with_cache([](Database& db) { return read_cached_row(db, "b"); });
  EXPECT_EQ((*b)->source, DataSource::Bundled);
  auto none = svc.with_cache([](Database& db) { return read_cached_row(db, "zzz"); });
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  CacheRow big{bytes("x"), std::nullopt, DataSource::Upstream, UINT64_MAX, 1};
  svc.with_cache([&](Database& db) { return write_cache_row(db, "b", big); });
  auto b2 = svc.with_cache([](Database& db) { return read_cached_row(db, "b"); });
  EXPECT_EQ((*b2)->fetched_at_ms, static_cast<uint64_t>(INT64_MAX));
  EXPECT_FALSE((*b2)->etag);  // replaced whole, the old etag included
  EXPECT_TRUE(svc.with_cache([](Database& db) { return touch_cache_row(db, "nobody", 1, 2); }));
}

TEST_F(DataStoreTest, HoldingBothLocksIsRefused) {
  auto& svc = service();
  // Taking the cache lock while the store lock is held must abort the process.
  EXPECT_DEATH(svc.with_store([&](DataStore&) { return svc.with_cache([](Database&) { return 0; }); }), "");
}

// ---------------------------------------------------------------------------------------------
// The commands, called through their bodies with a real registry.

class NeedsUpdate : public UpdateRequirement {
 public:
  // Makes every data command behave as if an update is required.
  bool update_required() const override { return true; }
};

class DataCommandsTest : public DataStoreTest {
 protected:
  AppHandle& app() {
    if (!registered_) {
      // Registers once; if the service does not exist yet, service() builds it and the registry
      // gets a pointer with a no-op deleter, leaving svc_ the owner.
      app_.registry().manage(svc_ ? svc_ : std::shared_ptr<DataService>(&service(), [](DataService*) {}));
      registered_ = true;
    }
    return app_;
  }
  AppHandle app_;
  bool registered_ = false;
};

// With both lang and mode bad, only lang is named; a missing mode is reported, and no bad request
// wakes the refresher.
TEST_F(DataCommandsTest, ArgumentErrorsNameTheFirstBadArgument) {
  using nlohmann::json;
  auto r = get_tasks_reply(app(), json{{"lang", "xx"}, {"mode", "yy"}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("`lang`"), std::string::npos) << r.error();
  EXPECT_EQ(r.error().find("`mode`"), std::string::npos);
  auto p = get_prices_reply(app(), json::object());
  ASSERT_FALSE(p);
  EXPECT_NE(p.error().find("missing required key mode"), std::string::npos) << p.error();
  EXPECT_EQ(wakes_.load(), 0);
}

// An unknown extra argument is ignored; with no data the items reply is null, and status row 1 is
// items.tr.
TEST_F(DataCommandsTest, EmptyInstallAnswersNullAndFourteenStatusRows) {
  using nlohmann::json;
  auto items = get_items_reply(app(), json{{"lang", "tr"}, {"extra", 1}});
  ASSERT_TRUE(items);
  EXPECT_TRUE(items->is_null());
  auto status = data_status_reply(app(), json::object());
  ASSERT_TRUE(status);
  ASSERT_EQ(status->size(), 14u);
  EXPECT_EQ((*status)[1]["key"], "items.tr");
  EXPECT_EQ((*status)[1]["freshness"], "none");
}

// A 25-hour-old row comes back as raw JSON with members in the order data, fetched_at_ms, source,
// freshness; absent fields are null and the vendor's normalizedName fills both trader fields.
TEST_F(DataCommandsTest, DatasetReplyMembersInOrder) {
  using nlohmann::json;
  cache_row("prices.pve", kPricesBody, clock_->now_ms() - 25ull * 3'600'000);
  auto raw = get_prices_reply(app(), json{{"mode", "pve"}});
  ASSERT_TRUE(raw);
  ASSERT_TRUE(is_raw_json(*raw));
  auto r = std::make_optional(nlohmann::ordered_json::parse(reply_text(*raw)));
  std::vector<std::string> keys;
  for (auto it = r->begin(); it != r->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"data", "fetched_at_ms", "source", "freshness"}));
  EXPECT_EQ((*r)["freshness"], "hidden");
  EXPECT_EQ((*r)["source"], "disk");
  EXPECT_EQ((*r)["data"][0].dump(),
            R"({"item_id":"p1","avg24h":10,"last_low":null,"updated":null,)"
            R"("best_trader":{"trader":"a","trader_name":"a","price_rub":7}})");
}

// Once an update is required, replies are null even for a dataset already loaded, and asking for
// an unloaded one does not mark it wanted; status still shows the loaded one.
TEST_F(DataCommandsTest, UpdateRequiredAnswersNullWithoutWantingTheDataset) {
  using nlohmann::json;
  cache_row("hideout.en", R"({"data":{"hideoutStations":[]}})", clock_->now_ms());
  ASSERT_TRUE(hideout_snapshot(service(), Language::En));  // loaded before the demand appears
  ASSERT_TRUE(app().registry().manage<UpdateRequirement>(std::make_shared<NeedsUpdate>()));
  EXPECT_TRUE(get_hideout_reply(app(), json{{"lang", "en"}})->is_null());
  EXPECT_TRUE(get_hideout_reply(app(), json{{"lang", "ru"}})->is_null());
  EXPECT_FALSE(slot("hideout.ru").wanted);
  auto status = data_status_reply(app(), json::object());
  EXPECT_EQ((*status)[11]["source"], "disk");
  EXPECT_EQ((*status)[11]["freshness"], "fresh");
}

// All five commands are async; data_status must resolve within ten seconds with the 14 rows.
TEST_F(DataCommandsTest, RegisteredCommandsAnswerAsynchronouslyOnce) {
  CommandTable table;
  register_data_commands(table);
  for (const char* name : {"get_items", "get_prices", "get_tasks", "get_hideout", "data_status"}) {
    ASSERT_TRUE(table.find(name) && table.find(name)->is_async()) << name;
  }
  std::promise<CommandReply> done;
  auto future = done.get_future();
  table.find("data_status")->async(app(), nlohmann::json::object(),
                                   Resolver([&](CommandReply r) { done.set_value(std::move(r)); }));
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto reply = future.get();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->size(), 14u);
}

}  // namespace
}  // namespace va
