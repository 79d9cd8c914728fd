#include "account/notifications.hpp"

#include <algorithm>

#include "account/app_settings.hpp"
#include "account/auth.hpp"
#include "account/badges.hpp"
#include "account/text.hpp"
#include "lib/app.hpp"
#include "lib/i18n.hpp"
#include "lib/log.hpp"

namespace va::account {

using json = nlohmann::json;

std::string achievement_display_name(const Achievement& a, const std::string& lang) {
  if (a.slug) {
    if (auto name = badge_catalogue_name(*a.slug, lang)) return *name;
  }
  if (auto own = a.name.find(lang); own != a.name.end()) return own->second;
  if (auto en = a.name.find("en"); en != a.name.end()) return en->second;
  return a.id;
}

namespace {

// Plain text, no sound; a notification that cannot be shown is dropped without a log line.
void notify(AppHandle& app, const std::string& title, std::optional<std::string> body) {
  Notifier* notifier = app.notifier();
  if (!notifier) return;
  try {
    (void)notifier->show(Notification{title, std::move(body), false});
  } catch (...) {
  }
}

asio::awaitable<ApiResult<void>> mark_seen(std::shared_ptr<AccountState> state) {
  if (!state->backend) co_return api_fail("backend_unconfigured");
  if (auto signed_in = require_signed_in(*state); !signed_in) co_return api_fail(signed_in.error());
  BackendConfig backend = *state->backend;
  TokenCall<void> call = [backend](std::string token) { return mark_achievements_seen(backend, std::move(token)); };
  auto op = call_with_fresh_token<void>(state, std::move(call));
  ApiResult<void> r = co_await std::move(op);
  co_return r;
}

// The achievements_earned event with the profile that found the new achievements.
void emit_achievements_earned(AppHandle& app, const ProfileView& view) {
  bool sent = false;
  try {
    sent = app.emit("achievements_earned", view.to_json());
  } catch (...) {
    sent = false;
  }
  if (!sent) log_warn("olay arayüze gönderilemedi: achievements_earned");
}

// The week's start as the reply names it, trimmed; empty when missing or blank.
std::string week_start_of(const json* weekly) {
  if (!weekly || !weekly->is_object()) return {};
  auto ws = weekly->find("week_start");
  if (ws == weekly->end() || !ws->is_string()) return {};
  return trim_unicode_space(ws->get_ref<const std::string&>());
}

// Weekly goals: one notification for any number of newly done goals. The stored list is replaced
// by the goals done now, so goals of an earlier week or no longer done drop out of it.
asio::awaitable<void> announce_weekly_goals(AppHandle& app, const json& doc) {
  const json* weekly = nullptr;
  if (doc.is_object()) {
    auto it = doc.find("weekly");
    if (it != doc.end()) weekly = &*it;
  }
  std::string week_start = week_start_of(weekly);
  std::vector<std::string> done_keys;
  for (const auto& goal : parse_weekly(weekly).value_or(std::vector<WeeklyGoal>{})) {
    if (goal.done) done_keys.push_back(week_start + ":" + goal.id);
  }
  auto read = read_app_list(app, kNotifiedWeeklyGoalsKey);
  std::vector<std::string> notified = co_await std::move(read);
  bool any_new = false;
  for (const auto& k : done_keys) {
    if (std::find(notified.begin(), notified.end(), k) == notified.end()) any_new = true;
  }
  if (done_keys != notified) {
    auto write = write_app_list(app, kNotifiedWeeklyGoalsKey, done_keys);
    co_await std::move(write);
  }
  if (!any_new) co_return;
  auto language = user_language(app);
  std::string lang = co_await std::move(language);
  notify(app, translate_native(lang, "notify.weeklyGoalDone"), std::nullopt);
}

// Achievements the backend reports as not seen, announced once each; the stored list keeps them
// from being announced again even when marking them seen fails.
asio::awaitable<void> announce_achievements(AppHandle& app, std::shared_ptr<AccountState> state,
                                            const ProfileView& view) {
  auto read = read_app_list(app, kSeenAchievementsKey);
  std::vector<std::string> stored = co_await std::move(read);
  std::vector<std::string> unseen_ids;
  std::vector<const Achievement*> fresh;
  for (const auto& a : view.achievements) {
    if (a.seen) continue;
    unseen_ids.push_back(a.id);
    if (std::find(stored.begin(), stored.end(), a.id) == stored.end()) fresh.push_back(&a);
  }
  if (unseen_ids != stored) {
    auto write = write_app_list(app, kSeenAchievementsKey, unseen_ids);
    co_await std::move(write);
  }
  if (fresh.empty()) co_return;

  auto mark = mark_seen(state);
  ApiResult<void> marked = co_await std::move(mark);
  if (!marked) log_warn("hesap: başarımlar görüldü yapılamadı (" + marked.error().code + ")");

  auto language = user_language(app);
  std::string lang = co_await std::move(language);
  std::string title = translate_native(lang, "notify.achievementEarned");
  for (const Achievement* a : fresh) notify(app, title, achievement_display_name(*a, lang));
  emit_achievements_earned(app, view);
}

}  // namespace

asio::awaitable<void> run_dashboard_step(AppHandle& app, std::shared_ptr<AccountState> state) {
  auto refresh = refresh_dashboard(state);
  ApiResult<DashboardReply> reply = co_await std::move(refresh);
  // A failed refresh ends the step; the next one is half an hour later.
  if (!reply) co_return;
  auto goals = announce_weekly_goals(app, reply->second);
  co_await std::move(goals);
  auto earned = announce_achievements(app, state, reply->first);
  co_await std::move(earned);
}

}  // namespace va::account
