/*
 * Runs the account's periodic work. run_account_background builds one AccountBackground and awaits
 * its tick, then waits kAccountTickWait, forever. Each tick drops a stale pending browser login
 * under mu and publishes the account state. Only for a signed-in user does it go on to run the
 * activity step and the dashboard step once their due instants have passed. The activity step
 * drains the ActivityQueue in batches of kActivityBatch, each uploaded through upload_batch and
 * call_with_fresh_token; a batch that should be retried goes back to the queue and pushes
 * activity_due_at_ later. The two due instants are the only schedule state, and both start at the
 * construction instant, so the first signed-in tick runs both steps.
 */
#include "account/background.hpp"

#include "account/app_settings.hpp"
#include "account/auth.hpp"
#include "account/notifications.hpp"
#include "lib/app.hpp"
#include "lib/kill_switches.hpp"
#include "lib/log.hpp"
#include "lib/runtime.hpp"

namespace va::account {

using json = nlohmann::json;

// Each event is serialized through its wire() form into one events array. Any failure of
// call_backend_function is passed on unchanged, and the JSON reply of a success is discarded.
asio::awaitable<ApiResult<void>> upload_activity_events(BackendConfig backend, std::string access_token,
                                                        std::vector<ActivityEvent> batch) {
  json events = json::array();
  for (const auto& e : batch) events.push_back(e.wire());
  auto op = call_backend_function(std::move(backend), "events-ingest", std::move(access_token),
                                  json{{"events", std::move(events)}});
  ApiResult<json> r = co_await std::move(op);
  if (!r) co_return tl::unexpected(r.error());
  co_return ApiResult<void>();
}

AccountBackground::AccountBackground(AppHandle& app, std::shared_ptr<AccountState> state, Instant started)
    : app_(app), state_(std::move(state)), activity_due_at_(started), dashboard_due_at_(started) {}

asio::awaitable<void> AccountBackground::tick(Instant t) {
  // 1. A browser sign-in that ran out, or whose start lies ahead of the clock, is dropped.
  {
    int64_t now = state_->now_ms();
    std::lock_guard lk(state_->mu);
    // The reset happens under mu, the same lock handle_deep_link holds when it reads
    // pending_login, so a callback sees either the whole entry or nothing.
    if (state_->pending_login && !pending_login_running(*state_->pending_login, now)) state_->pending_login.reset();
  }
  // 2. The pages hear of every change, also one the refreshes of other tasks made.
  publish_account_state(app_, *state_);
  // 3. The rest only for a signed-in user.
  if (!build_account_status(*state_).signed_in) co_return;
  // activity_due_at_ is moved only by activity_step after a failure it retries, so otherwise the
  // activity step runs on every signed-in tick.
  if (t >= activity_due_at_) {
    auto step = activity_step(t);
    co_await std::move(step);
  }
  if (t >= dashboard_due_at_) {
    // The next due instant is set before the step runs, so a step that fails still waits the full
    // kDashboardEvery. For example, a tick at start+1800 s sets it to start+3600 s.
    dashboard_due_at_ = t + kDashboardEvery;
    auto step = run_dashboard_step(app_, state_);
    co_await std::move(step);
  }
}

asio::awaitable<ApiResult<void>> AccountBackground::upload_batch(std::vector<ActivityEvent> batch) {
  // Both checks run before any token is fetched. The backend config is then copied so the lambda
  // owns its own copy.
  if (!state_->backend) co_return api_fail("backend_unconfigured");
  if (auto signed_in = require_signed_in(*state_); !signed_in) co_return api_fail(signed_in.error());
  BackendConfig backend = *state_->backend;
  // The batch sits in a shared_ptr because call_with_fresh_token may invoke the call twice (again
  // after a 401), and each invocation copies the events out of it.
  auto shared = std::make_shared<std::vector<ActivityEvent>>(std::move(batch));
  TokenCall<void> call = [backend, shared](std::string token) {
    return upload_activity_events(backend, std::move(token), *shared);
  };
  auto op = call_with_fresh_token<void>(state_, std::move(call));
  ApiResult<void> r = co_await std::move(op);
  co_return r;
}

asio::awaitable<void> AccountBackground::activity_step(Instant t) {
  // With no ActivityQueue in the registry there is nothing to send, and the schedule stays as it
  // is.
  auto queue = app_.registry().try_get<ActivityQueue>();
  if (!queue) co_return;
  bool kill = kill_switch_active(app_, "activity");
  // A negative clock is clamped to 0. today is the whole number of kUtcDayMs periods, e.g.
  // 172,800,001 ms gives day 2.
  int64_t now = std::max<int64_t>(0, state_->now_ms());
  uint64_t today = static_cast<uint64_t>(now / kUtcDayMs);

  // "app_opened" once per UTC day, also across restarts.
  auto read = read_app_number(app_, kAppOpenDayKey);
  std::optional<uint64_t> last_day = co_await std::move(read);
  // A missing or different stored day records app_opened and stores today, so a later tick on the
  // same day finds a match and adds nothing.
  if (!last_day || *last_day != today) {
    push_activity_events(*queue, {new_activity_event("app_opened", now, std::nullopt, std::nullopt, json::object())});
    auto write = write_app_number(app_, kAppOpenDayKey, today);
    co_await std::move(write);
  }
  // take_pricetip_uses drains the counter, and the uses collected since the last tick become a
  // single pricetip_used event carrying their count.
  if (uint64_t tips = take_pricetip_uses(*queue); tips > 0) {
    push_activity_events(*queue, {new_activity_event("pricetip_used", now, std::nullopt, std::nullopt,
                                                     json{{"count", tips}})});
  }

  for (;;) {
    std::vector<ActivityEvent> batch = take_activity_batch(*queue, kActivityBatch);
    if (batch.empty()) co_return;
    // Switched off remotely: the events are dropped unsent.
    if (kill) co_return;
    auto upload = upload_batch(batch);
    ApiResult<void> sent = co_await std::move(upload);
    if (sent) continue;
    uint16_t s = sent.error().status;
    log_warn("hesap: etkinlik olayları gönderilemedi (" + std::to_string(s) + " " + sent.error().code + ")");
    // Status 0 (no answer or no token), 401, 408, 429 and any 5xx count as worth retrying: the
    // batch goes back to the queue and the step pauses until t plus kActivityPause (900 s). Any
    // other status, e.g. 400, falls through to the next batch.
    if (s == 0 || s == 401 || s == 408 || s == 429 || s >= 500) {
      requeue_activity_batch(*queue, std::move(batch));
      activity_due_at_ = t + kActivityPause;
      co_return;
    }
    // The backend refused this batch for good; the next one may still go.
  }
}

asio::awaitable<void> run_account_background(AppHandle& app, std::shared_ptr<AccountState> state) {
  // Each wait starts only after a tick finishes, so ticks are 60 s plus the tick's own running
  // time apart.
  AccountBackground task(app, std::move(state), std::chrono::steady_clock::now());
  for (;;) {
    auto tick = task.tick(std::chrono::steady_clock::now());
    co_await std::move(tick);
    auto wait = sleep_for(kAccountTickWait);
    co_await std::move(wait);
  }
}

}  // namespace va::account
