#pragma once
// The account's background task: once a minute it drops a stale browser sign-in, tells the pages
// when the account status changed and, while a user is signed in, uploads the collected activity
// events and every half hour runs the dashboard step (weekly goals and new achievements).
#include <chrono>
#include <memory>
#include <vector>

#include <asio/awaitable.hpp>

#include "account/activity.hpp"
#include "account/api.hpp"
#include "account/state.hpp"

namespace va {
class AppHandle;
}

namespace va::account {

inline constexpr std::chrono::seconds kAccountTickWait{60};
inline constexpr std::chrono::seconds kActivityPause{900};
inline constexpr std::chrono::seconds kDashboardEvery{1800};
inline constexpr size_t kActivityBatch = 200;
inline constexpr int64_t kUtcDayMs = 86400000;
inline constexpr const char* kAppOpenDayKey = "activity_app_open_day";

// POST events-ingest with {"events": [...]}; success for any 2xx reply that is JSON.
asio::awaitable<ApiResult<void>> upload_activity_events(BackendConfig backend, std::string access_token,
                                                        std::vector<ActivityEvent> batch);

// The task's state and its one tick; the tick takes the instant of the monotonic clock it runs at,
// so a test can drive the task's schedule.
class AccountBackground {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  AccountBackground(AppHandle& app, std::shared_ptr<AccountState> state, Instant started);

  asio::awaitable<void> tick(Instant t);

  Instant activity_due_at() const { return activity_due_at_; }
  Instant dashboard_due_at() const { return dashboard_due_at_; }

 private:
  asio::awaitable<void> activity_step(Instant t);
  asio::awaitable<ApiResult<void>> upload_batch(std::vector<ActivityEvent> batch);

  AppHandle& app_;
  std::shared_ptr<AccountState> state_;
  Instant activity_due_at_;
  Instant dashboard_due_at_;
};

// Runs the ticks forever, 60 seconds apart; spawned once by init_account when configured.
asio::awaitable<void> run_account_background(AppHandle& app, std::shared_ptr<AccountState> state);

}  // namespace va::account
