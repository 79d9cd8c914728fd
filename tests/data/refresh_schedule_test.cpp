// Back-off, source health, the per-dataset schedule, the activity test and refresh_data, all on a
// fake clock.
#include <gtest/gtest.h>

#include <cmath>

#include "data/cache.hpp"
#include "data/scheduler.hpp"
#include "data/source_health.hpp"
#include "data/transport.hpp"
#include "settings/log_capture.hpp"

namespace va {
namespace {

constexpr int64_t kNow = 1'780'000'000'000;

// Builds a service whose fetcher has no HTTP client and whose cache is in memory; times come only
// from the given fake clock.
std::shared_ptr<DataService> service_at(const std::shared_ptr<FakeClock>& clock) {
  return std::make_shared<DataService>("https://relay.test/v1/", "https://community.test/", "ua", SnapshotIndex{},
                                       std::make_shared<HttpFetcher>(), open_memory_data_cache(), clock);
}

TEST(RefreshBackoff, DelaysByFailureCount) {
  // With jitter 0.5 the delay is 60,000 ms doubled for each failure after the first, capped at
  // 1,800,000 from the sixth failure on.
  const uint64_t mid[] = {60'000, 120'000, 240'000, 480'000, 960'000, 1'800'000, 1'800'000};
  for (uint32_t n = 1; n <= 7; ++n) EXPECT_EQ(backoff_delay_ms(n, 0.5), mid[n - 1]) << n;
  // Jitter scales the delay between 0.8 and 1.2 times: 0.0 gives 0.8 × 60,000 = 48,000, and 0.99
  // gives (0.8 + 0.4 × 0.99) × 60,000 = 71,760.
  EXPECT_EQ(backoff_delay_ms(1, 0.0), 48'000u);
  EXPECT_EQ(backoff_delay_ms(1, 0.99), 71'760u);
  // NaN jitter is treated as 0.5, and 7.0 is clamped to 1.0 (1.2 × 60,000 = 72,000).
  EXPECT_EQ(backoff_delay_ms(1, std::nan("")), 60'000u);
  EXPECT_EQ(backoff_delay_ms(1, 7.0), 72'000u);
  // A huge failure count hits the cap without overflowing: 0.8 × 1,800,000 = 1,440,000.
  EXPECT_EQ(backoff_delay_ms(UINT32_MAX, 0.0), 1'440'000u);
}

TEST(RefreshSourceHealth, RestProbeAndRecovery) {
  test::LogCapture log;
  auto clock = std::make_shared<FakeClock>(kNow);
  auto svc = service_at(clock);
  const auto rest = [&] { return svc->with_store([](DataStore& s) { return s.relay_health.down_until_ms; }); };

  record_source_failure(*svc, DataSourceId::Relay);
  record_source_failure(*svc, DataSourceId::Relay);
  // Two failures in a row are tolerated; the source stays available with no rest set.
  EXPECT_TRUE(source_available(*svc, DataSourceId::Relay));
  EXPECT_FALSE(rest());
  record_source_failure(*svc, DataSourceId::Relay);
  ASSERT_TRUE(rest());
  // The third failure starts a rest of about 240,000 ms, with jitter keeping it between 0.8×
  // (192,000) and 1.2× (288,000).
  EXPECT_GE(*rest() - kNow, 192'000u);
  EXPECT_LT(*rest() - kNow, 288'000u);
  EXPECT_FALSE(source_available(*svc, DataSourceId::Relay));
  // Rests are tracked per source: the data server resting leaves the community service available.
  EXPECT_TRUE(source_available(*svc, DataSourceId::Upstream));

  // Rest over: one probe, then none for 300,000 ms.
  clock->set(static_cast<int64_t>(*rest()));
  EXPECT_TRUE(source_available(*svc, DataSourceId::Relay));
  clock->advance(299'999);
  EXPECT_FALSE(source_available(*svc, DataSourceId::Relay));
  clock->advance(1);
  EXPECT_TRUE(source_available(*svc, DataSourceId::Relay));

  // A failed probe rests longer without a second WARN line.
  const int64_t t4 = clock->now_ms();
  record_source_failure(*svc, DataSourceId::Relay);
  // A failed probe doubles the rest to about 480,000 ms (384,000 to 576,000 with jitter).
  EXPECT_GE(*rest() - t4, 384'000u);
  EXPECT_LT(*rest() - t4, 576'000u);

  // The clock went back two hours: the rest counts as over.
  svc->with_store([&](DataStore& s) { s.relay_health.down_until_ms = clock->now_ms() + 7'200'000; });
  EXPECT_TRUE(source_available(*svc, DataSourceId::Relay));

  record_source_success(*svc, DataSourceId::Relay);
  EXPECT_TRUE(source_available(*svc, DataSourceId::Relay));
  record_source_failure(*svc, DataSourceId::Upstream);
  // A single failure followed by success logs nothing: no rest was ever entered.
  record_source_success(*svc, DataSourceId::Upstream);

  svc->with_store([](DataStore& s) { s.upstream_health.failures = UINT32_MAX; });
  record_source_failure(*svc, DataSourceId::Upstream);
  svc->with_store([&](DataStore& s) {
    // The failure count saturates at UINT32_MAX instead of wrapping, and the rest stays under 1.2
    // × 1,800,000 = 2,160,000.
    EXPECT_EQ(s.upstream_health.failures, UINT32_MAX);
    EXPECT_LT(*s.upstream_health.down_until_ms - static_cast<uint64_t>(clock->now_ms()), 2'160'000u);
  });

  const std::vector<std::string> expected = {
      "WARN veri rölesi ardışık hatalar yüzünden bir süre sorulmayacak",
      "INFO veri rölesi yeniden yanıt veriyor",
      "WARN topluluk veri servisi ardışık hatalar yüzünden bir süre sorulmayacak",
  };
  // Exactly one WARN per rest period and one INFO on recovery: the failed probe added no second
  // relay WARN.
  EXPECT_EQ(log.lines(), expected);
}

TEST(RefreshSchedule, IntervalsAndDueRules) {
  struct Case {
    DatasetKind kind;
    std::optional<DataSource> last;
    bool active;
    uint64_t interval;
  };
  // Prices with no recorded source use the data server's intervals; community prices use longer
  // ones; the other kinds use the same long interval whether active or not, as the cases show.
  const Case cases[] = {
      {DatasetKind::Prices, DataSource::Relay, true, 300'000},
      {DatasetKind::Prices, DataSource::Relay, false, 1'800'000},
      {DatasetKind::Prices, std::nullopt, true, 300'000},
      {DatasetKind::Prices, DataSource::Upstream, true, 1'800'000},
      {DatasetKind::Prices, DataSource::Upstream, false, 10'800'000},
      {DatasetKind::Tasks, DataSource::Bundled, true, 21'600'000},
      {DatasetKind::Tasks, DataSource::Upstream, false, 43'200'000},
      {DatasetKind::Items, DataSource::Upstream, true, 86'400'000},
      {DatasetKind::Hideout, DataSource::Disk, false, 86'400'000},
  };
  const uint64_t now = kNow;
  for (const auto& c : cases) {
    DatasetSlot slot;
    slot.wanted = true;
    slot.last_fetch_source = c.last;
    // One millisecond short of the interval is not due; exactly the interval is.
    slot.last_check_ms = now - (c.interval - 1);
    EXPECT_FALSE(dataset_due(slot, c.kind, c.active, now)) << c.interval;
    slot.last_check_ms = now - c.interval;
    EXPECT_TRUE(dataset_due(slot, c.kind, c.active, now)) << c.interval;
  }

  DatasetSlot slot;
  // An unwanted slot is never due, whatever its timestamps.
  EXPECT_FALSE(dataset_due(slot, DatasetKind::Items, false, now));  // not wanted
  slot.wanted = true;
  EXPECT_TRUE(dataset_due(slot, DatasetKind::Items, false, now));  // never checked
  slot.last_check_ms = now + 1;
  // A check time ahead of the clock is treated as the clock having gone back, making the slot due.
  EXPECT_TRUE(dataset_due(slot, DatasetKind::Items, false, now));  // check time ahead of the clock
  slot.last_check_ms = now;
  slot.retry_at_ms = now + 1'800'000;
  // A pending retry_at_ms holds the slot back even though it was never otherwise due.
  EXPECT_FALSE(dataset_due(slot, DatasetKind::Items, false, now));
  slot.forced = true;
  // forced overrides a pending retry.
  EXPECT_TRUE(dataset_due(slot, DatasetKind::Items, false, now));
  slot.forced = false;
  slot.retry_at_ms = now + 7'200'000;  // clock turned back
  // A retry time 7,200,000 ms ahead is taken as a clock turned back and ignored, whereas 1,800,000
  // ahead is honoured above.
  EXPECT_TRUE(dataset_due(slot, DatasetKind::Items, false, now));
  slot.retry_at_ms = now;
  // A retry time equal to now has arrived.
  EXPECT_TRUE(dataset_due(slot, DatasetKind::Items, false, now));
}

TEST(RefreshSchedule, PlayerActivity) {
  auto sys = std::make_shared<FakeClock>(kNow);
  RefreshContext ctx;
  ctx.system_clock = sys;
  ctx.last_log_event_ms = std::make_shared<std::atomic<int64_t>>(0);
  EXPECT_FALSE(player_active(ctx));  // live state unknown, no game-log event

  LivePhaseView view{LivePhaseView::Phase::InRaid, true};
  ctx.live = [&] { return std::optional<LivePhaseView>(view); };
  EXPECT_TRUE(player_active(ctx));
  // A live phase counts only while logs are being watched.
  view.logs_watching = false;
  EXPECT_FALSE(player_active(ctx));
  // Matching counts as active like InRaid; Menu does not.
  view = {LivePhaseView::Phase::Matching, true};
  EXPECT_TRUE(player_active(ctx));
  view = {LivePhaseView::Phase::Menu, true};
  EXPECT_FALSE(player_active(ctx));

  // A game-log event counts for 600,000 ms: 599,999 ms ago is active, exactly 600,000 ms ago is
  // not.
  ctx.last_log_event_ms->store(kNow - 599'999);
  EXPECT_TRUE(player_active(ctx));
  ctx.last_log_event_ms->store(kNow - 600'000);
  EXPECT_FALSE(player_active(ctx));
  ctx.last_log_event_ms->store(kNow + 5'000);  // event stamped after the clock went back
  EXPECT_TRUE(player_active(ctx));
}

TEST(RefreshSchedule, RefreshDataForcesOnlyDatasetsNotCheckedWithinAMinute) {
  auto clock = std::make_shared<FakeClock>(kNow);
  auto svc = service_at(clock);
  int wakes = 0;
  // Counts wake-ups to show refresh_data wakes the loop once for all the slots it forces.
  svc->set_refresh_wake([&] { ++wakes; });
  svc->with_store([&](DataStore& s) {
    s.slots["items.en"].wanted = true;
    // 59,999 ms since the last check is within the minute, so items.en is left alone; items.tr at
    // exactly 60,000 ms is forced.
    s.slots["items.en"].last_check_ms = kNow - 59'999;
    s.slots["items.tr"].wanted = true;
    s.slots["items.tr"].last_check_ms = kNow - 60'000;
    // items.ru was never checked, so it is forced too.
    s.slots["items.ru"].wanted = true;
    s.slots["prices.pve"].last_check_ms = kNow - 600'000;  // not wanted
  });
  refresh_data(*svc);
  EXPECT_EQ(wakes, 1);
  svc->with_store([](DataStore& s) {
    EXPECT_FALSE(s.slots["items.en"].forced);
    EXPECT_TRUE(s.slots["items.tr"].forced);
    EXPECT_TRUE(s.slots["items.ru"].forced);
    EXPECT_FALSE(s.slots["prices.pve"].forced);
  });
}

TEST(RefreshTransport, RequestsAndResponses) {
  auto clock = std::make_shared<FakeClock>(kNow);
  auto svc = service_at(clock);
  auto plain = build_data_request(*svc, "https://x.test/a");
  // A plain request carries only User-Agent then Accept, in that order, and is a GET with no
  // timeout of its own.
  ASSERT_EQ(plain.headers.size(), 2u);
  EXPECT_EQ(plain.headers[0], (std::pair<std::string, std::string>{"User-Agent", "ua"}));
  EXPECT_EQ(plain.headers[1], (std::pair<std::string, std::string>{"Accept", "application/json"}));
  EXPECT_FALSE(plain.post);
  EXPECT_FALSE(plain.timeout);

  auto response = [](uint16_t status, HeaderList headers) {
    return FetchResult(DataResponse{status, std::move(headers), "body"});
  };
  // Content type matching ignores case, so Text/HTML is rejected as html_response even with a 200
  // status.
  EXPECT_EQ(check_data_response(response(200, {{"content-type", "Text/HTML; charset=utf-8"}})).error(),
            "html_response");
  // With two Content-Type headers only the first one counts, so the response is accepted and its
  // body returned.
  EXPECT_EQ(check_data_response(response(200, {{"Content-Type", "application/json"}, {"content-type", "text/html"}})),
            "body");
  // Any status other than 200 becomes http_ followed by the code, 304 included; fetch errors pass
  // on their own code.
  EXPECT_EQ(check_data_response(response(404, {})).error(), "http_404");
  EXPECT_EQ(check_data_response(response(304, {})).error(), "http_304");
  EXPECT_EQ(check_data_response(FetchResult(tl::unexpected(FetchError::timeout()))).error(), "timeout");
  EXPECT_EQ(check_data_response(FetchResult(tl::unexpected(FetchError::other("client_init")))).error(), "client_init");
}

TEST(RefreshTransport, HttpDatesAndHeaderValues) {
  // Both the weekday-prefixed GMT form and a numeric offset with surrounding spaces parse; 09:28
  // at +0200 is the same instant as 07:28 GMT.
  EXPECT_EQ(parse_http_date_ms("Wed, 21 Oct 2015 07:28:00 GMT"), 1445412480000);
  EXPECT_EQ(parse_http_date_ms(" 21 Oct 2015 09:28:00 +0200 "), 1445412480000);
  // An impossible day, an ISO timestamp and a missing zone are all rejected.
  EXPECT_FALSE(parse_http_date_ms("Wed, 31 Feb 2015 07:28:00 GMT"));
  EXPECT_FALSE(parse_http_date_ms("2015-10-21T07:28:00Z"));
  EXPECT_FALSE(parse_http_date_ms("Wed, 21 Oct 2015 07:28:00"));
  // Tabs are allowed in header values; CR, LF and NUL are rejected, so stored validators cannot
  // split a header line.
  EXPECT_TRUE(safe_header_value("\"abc\"\t1"));
  EXPECT_FALSE(safe_header_value("\"abc\"\r\nX-Injected: 1"));
  EXPECT_FALSE(safe_header_value("a\nb"));
  EXPECT_FALSE(safe_header_value(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace va
