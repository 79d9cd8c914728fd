// The account's background task, tick by tick with the instants of the monotonic clock given by
// the test: activity uploads in batches against the backend stand-in, the pause after a failed
// upload, "app_opened" once per UTC day, the price-tip count, the kill switch and the expiry of a
// stale browser sign-in.
#include <gtest/gtest.h>

#include "account/account_fixture.hpp"
#include "account/background.hpp"
#include "lib/kill_switches.hpp"
#include "lib/runtime.hpp"
#include "settings/log_capture.hpp"
#include "settings/store.hpp"

namespace va::account {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Instant = AccountBackground::Instant;

const std::string kIngest = "/functions/v1/events-ingest";

struct BackgroundWorld : test::acct::AccountWorld {
  std::shared_ptr<AppDb> db;
  std::shared_ptr<ActivityQueue> queue;
  Instant t0 = Instant(std::chrono::hours(1000));

  explicit BackgroundWorld(bool signed_in = true) {
    start();
    db = std::make_shared<AppDb>();
    db->conn = std::move(*create_settings_schema(":memory:"));
    app->registry().manage(db);
    queue = app->registry().try_get<ActivityQueue>();
    if (signed_in) sign_in();
  }

  void tick(AccountBackground& task, Instant t) { Runtime::shared().block_on(task.tick(t)); }

  void push(int count) {
    std::vector<ActivityEvent> events;
    for (int i = 0; i < count; ++i) {
      events.push_back(new_activity_event("position", clock->now_ms(), "pvp", "customs", json{{"n", i}}));
    }
    push_activity_events(*queue, std::move(events));
  }

  // The number of events of each upload request so far.
  std::vector<size_t> batch_sizes() const {
    std::vector<size_t> out;
    for (const auto& r : backend.requests_to(kIngest)) out.push_back(json::parse(r.body)["events"].size());
    return out;
  }

  std::vector<std::string> kinds_uploaded() const {
    std::vector<std::string> out;
    for (const auto& e : backend.ingested()) out.push_back(e["kind"]);
    return out;
  }
};

std::vector<std::string> warnings(const test::LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& l : log.lines()) {
    if (l.rfind("WARN ", 0) == 0) out.push_back(l);
  }
  return out;
}

TEST(AccountBackgroundTask, FirstTickUploadsEverythingInBatchesAndRunsTheDashboardStep) {
  BackgroundWorld w;
  w.push(449);
  AccountBackground task(*w.app, w.state, w.t0);
  w.tick(task, w.t0);
  EXPECT_EQ(w.batch_sizes(), (std::vector<size_t>{200, 200, 50}));
  auto uploaded = w.backend.ingested();
  ASSERT_EQ(uploaded.size(), 450u);
  EXPECT_EQ(uploaded[0]["data"]["n"], 0);
  EXPECT_EQ(uploaded[449]["kind"], "app_opened");
  EXPECT_EQ(uploaded[449]["at"], "2026-01-01T00:00:00Z");
  EXPECT_EQ(w.backend.count("/functions/v1/me-dashboard"), 1u);
  EXPECT_EQ(task.dashboard_due_at(), w.t0 + 1800s);
  {
    std::lock_guard lk(w.db->mu);
    EXPECT_EQ(*read_setting_number(w.db->conn, "activity_app_open_day"), 20454u);
  }
  // The next tick: the same day, nothing queued, the dashboard not due.
  w.tick(task, w.t0 + 60s);
  EXPECT_EQ(w.batch_sizes().size(), 3u);
  EXPECT_EQ(w.backend.count("/functions/v1/me-dashboard"), 1u);
  w.tick(task, w.t0 + 1800s);
  EXPECT_EQ(w.backend.count("/functions/v1/me-dashboard"), 2u);
}

TEST(AccountBackgroundTask, FailedUploadGoesBackInFrontAndPausesTheActivityStep) {
  test::LogCapture log;
  BackgroundWorld w;
  w.push(10);
  w.backend.script(kIngest, 503, R"({"error":{"code":"server_error"}})");
  AccountBackground task(*w.app, w.state, w.t0);
  w.tick(task, w.t0);
  EXPECT_EQ(w.batch_sizes(), (std::vector<size_t>{11}));
  EXPECT_EQ(task.activity_due_at(), w.t0 + 900s);
  EXPECT_EQ(warnings(log), (std::vector<std::string>{"WARN hesap: etkinlik olayları gönderilemedi (503 server_error)"}));
  // Events derived in the meantime queue behind the batch.
  push_activity_events(*w.queue, {new_activity_event("raid_started", w.clock->now_ms(), "pve", "woods", json::object())});
  w.tick(task, w.t0 + 899s);
  EXPECT_EQ(w.batch_sizes().size(), 1u);
  w.tick(task, w.t0 + 900s);
  EXPECT_EQ(w.batch_sizes(), (std::vector<size_t>{11, 12}));
  auto kinds = w.kinds_uploaded();
  ASSERT_EQ(kinds.size(), 12u);
  EXPECT_EQ(w.backend.ingested()[0]["data"]["n"], 0);
  EXPECT_EQ(kinds[10], "app_opened");
  EXPECT_EQ(kinds[11], "raid_started");
}

TEST(AccountBackgroundTask, UploadFailuresEitherKeepOrDropTheBatch) {
  test::LogCapture log;
  BackgroundWorld w;
  AccountBackground task(*w.app, w.state, w.t0);
  w.tick(task, w.t0);  // sends "app_opened" and takes the dashboard step out of the way
  struct Case {
    std::vector<int> statuses;  // the scripted replies in order
    std::string body;
    bool kept;
    std::string warn;
  };
  const Case cases[] = {
      {{400}, R"({"error":{"code":"bad_batch"}})", false, "(400 bad_batch)"},
      {{404}, "", false, "(404 "},
      {{200}, "not json", false, "(200 invalid_response)"},
      {{408}, "", true, "(408 "},
      {{429}, "", true, "(429 rate_limited)"},
      {{500}, "", true, "(500 server_error)"},
      {{401, 401}, "", true, "(401 unauthorized)"},
  };
  Instant t = w.t0;
  for (const auto& c : cases) {
    t += 1000s;
    for (int s : c.statuses) w.backend.script(kIngest, s, c.body);
    w.push(1);
    size_t before = w.backend.ingested().size();
    size_t warns = warnings(log).size();
    w.tick(task, t);
    EXPECT_EQ(w.backend.ingested().size(), before) << c.warn;
    EXPECT_EQ(w.queue->queue.size(), c.kept ? 1u : 0u) << c.warn;
    EXPECT_EQ(task.activity_due_at(), c.kept ? t + 900s : w.t0) << c.warn;
    auto now = warnings(log);
    ASSERT_GT(now.size(), warns) << c.warn;
    EXPECT_NE(now.back().find("hesap: etkinlik olayları gönderilemedi " + c.warn), std::string::npos) << now.back();
    take_activity_batch(*w.queue, 500);
  }
  // After two 401 replies the retry rule's own line came first.
  auto all = warnings(log);
  EXPECT_EQ(all[all.size() - 2], "WARN hesap: yeni erişim token'ı da reddedildi (unauthorized)");

  // A refused batch does not stop the step: the next batch still goes in the same tick.
  w.push(249);
  w.backend.script(kIngest, 400, "");
  size_t before = w.backend.ingested().size();
  w.tick(task, t + 2000s);
  EXPECT_EQ(w.backend.ingested().size(), before + 49);
  EXPECT_TRUE(w.queue->queue.empty());
}

TEST(AccountBackgroundTask, RenewedTokenAfterOneRefusalWritesNoLine) {
  test::LogCapture log;
  BackgroundWorld w;
  w.push(3);
  w.backend.revoke_access_tokens();
  AccountBackground task(*w.app, w.state, w.t0);
  w.tick(task, w.t0);
  EXPECT_EQ(w.backend.ingested().size(), 4u);
  EXPECT_TRUE(warnings(log).empty());
}

TEST(AccountBackgroundTask, PriceTipsAreCountedAndAppOpenedOncePerUtcDay) {
  BackgroundWorld w;
  AccountBackground task(*w.app, w.state, w.t0);
  for (int i = 0; i < 3; ++i) w.queue->add_price_tip_use();
  w.tick(task, w.t0);
  EXPECT_EQ(w.kinds_uploaded(), (std::vector<std::string>{"app_opened", "pricetip_used"}));
  EXPECT_EQ(w.backend.ingested()[1]["data"], json({{"count", 3}}));
  EXPECT_EQ(w.backend.ingested()[1]["game_mode"], nullptr);

  w.clock->advance(86400000 - 1);  // 23:59:59.999 of the same day
  w.tick(task, w.t0 + 60s);
  EXPECT_EQ(w.kinds_uploaded().size(), 2u);
  // A new program start on the same day and database sends none either.
  AccountBackground again(*w.app, w.state, w.t0 + 120s);
  w.tick(again, w.t0 + 120s);
  EXPECT_EQ(w.kinds_uploaded().size(), 2u);
  w.clock->advance(1);  // the next UTC day
  w.tick(again, w.t0 + 180s);
  EXPECT_EQ(w.kinds_uploaded(), (std::vector<std::string>{"app_opened", "pricetip_used", "app_opened"}));
  EXPECT_EQ(w.backend.ingested()[2]["at"], "2026-01-02T00:00:00Z");
}

class SwitchedOff final : public KillSwitches {
 public:
  bool kill_switch_active(std::string_view name) const override { return name == "activity"; }
};

TEST(AccountBackgroundTask, KillSwitchDropsOneBatchPerStepUnsent) {
  BackgroundWorld w;
  w.app->registry().manage(std::static_pointer_cast<KillSwitches>(std::make_shared<SwitchedOff>()));
  w.push(250);
  AccountBackground task(*w.app, w.state, w.t0);
  w.tick(task, w.t0);
  EXPECT_EQ(w.backend.count(kIngest), 0u);
  EXPECT_EQ(w.queue->queue.size(), 51u);
  EXPECT_EQ(task.activity_due_at(), w.t0);
  w.tick(task, w.t0 + 60s);
  EXPECT_TRUE(w.queue->queue.empty());
  EXPECT_EQ(w.backend.count(kIngest), 0u);
}

TEST(AccountBackgroundTask, SignedOutTickOnlyExpiresTheBrowserSignInAndPublishes) {
  struct Case {
    int64_t started_ago_ms;
    bool kept;
  };
  const Case cases[] = {{600000, false}, {599999, true}, {0, true}, {-1, false}, {-600000, false}};
  for (const auto& c : cases) {
    BackgroundWorld w(false);
    w.push(5);
    {
      std::lock_guard lk(w.state->mu);
      w.state->pending_login = PendingLogin{"s", "v", static_cast<uint64_t>(w.clock->now_ms() - c.started_ago_ms)};
    }
    AccountBackground task(*w.app, w.state, w.t0);
    w.tick(task, w.t0);
    {
      // The record itself, not only the status: the status already reads false for an expired or
      // future sign-in whether or not the tick removed it.
      std::lock_guard lk(w.state->mu);
      EXPECT_EQ(w.state->pending_login.has_value(), c.kept) << c.started_ago_ms;
    }
    EXPECT_EQ(w.account_events().size(), 1u) << "the first tick publishes the status";
    EXPECT_EQ(w.backend.count(kIngest), 0u);
    EXPECT_EQ(w.backend.count("/functions/v1/me-dashboard"), 0u);
    EXPECT_EQ(w.queue->queue.size(), 5u);
    EXPECT_EQ(task.dashboard_due_at(), w.t0);
  }
}

}  // namespace
}  // namespace va::account
