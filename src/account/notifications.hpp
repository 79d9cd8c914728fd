#pragma once
// The dashboard step of the account's background task: completed weekly goals and newly earned
// achievements are announced once (desktop notifications and the achievements_earned event) and
// remembered in the settings table, so nothing is announced twice, also across restarts.
#include <memory>
#include <string>

#include <asio/awaitable.hpp>

#include "account/dashboard.hpp"
#include "account/state.hpp"

namespace va {
class AppHandle;
}

namespace va::account {

inline constexpr const char* kNotifiedWeeklyGoalsKey = "notified_weekly_goals";
inline constexpr const char* kSeenAchievementsKey = "seen_achievements";

asio::awaitable<void> run_dashboard_step(AppHandle& app, std::shared_ptr<AccountState> state);

// The name an achievement is announced with in `lang`: the badge catalogue's (by its slug), else
// its own name in `lang` or English, else its id.
std::string achievement_display_name(const Achievement& a, const std::string& lang);

}  // namespace va::account
