#pragma once
// The signed-in user's profile as the backend's me-dashboard function hands it out: name, role
// badge, earned achievements, level and weekly goals, and a scheduled deletion. Nothing is cached:
// every call asks the backend again.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "account/api.hpp"
#include "account/badges.hpp"
#include "account/state.hpp"

namespace va::account {

struct Achievement {
  std::string id;
  std::optional<std::string> slug;
  LocalizedName name;
  std::string earned_at;
  bool seen = true;
};

struct ProfileLevel {
  uint32_t level = 1;
  uint64_t xp = 0;
  std::optional<uint64_t> xp_next;
};

struct WeeklyGoal {
  std::string id;
  LocalizedName name;
  uint64_t progress = 0;
  uint64_t target = 1;
  bool done = false;
};

struct ProfileView {
  std::optional<std::string> username;
  std::optional<std::string> display_name;
  std::optional<std::string> badge;
  bool tester = false;
  std::vector<Achievement> achievements;
  std::optional<ProfileLevel> level;
  std::optional<std::vector<WeeklyGoal>> weekly;
  std::optional<std::string> deletion_after;

  // The reply of account_profile and the payload of achievements_earned, keys in this order.
  nlohmann::ordered_json to_json() const;
};

std::vector<Achievement> parse_achievements(const nlohmann::json& array);
std::optional<WeeklyGoal> parse_weekly_goal(const nlohmann::json& element);
// At most three goals; none unless the value is an object whose goals member is an array.
std::optional<std::vector<WeeklyGoal>> parse_weekly(const nlohmann::json* value);
// Reads the whole reply document; unexpected members only empty the field they feed.
ProfileView read_profile(const nlohmann::json& document);

asio::awaitable<ApiResult<nlohmann::json>> fetch_dashboard(BackendConfig backend, std::string access_token);
asio::awaitable<ApiResult<void>> mark_achievements_seen(BackendConfig backend, std::string access_token);

// The profile and the whole reply document (the notifications read its weekly member).
using DashboardReply = std::pair<ProfileView, nlohmann::json>;
asio::awaitable<ApiResult<DashboardReply>> refresh_dashboard(std::shared_ptr<AccountState> state);

}  // namespace va::account
