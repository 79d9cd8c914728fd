// The profile read from the dashboard reply, the account_profile command, and the dashboard step
// that announces done weekly goals and new achievements once, against the backend stand-in with
// a recording notifier and a real settings database.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>

#include "account/account_fixture.hpp"
#include "account/dashboard.hpp"
#include "account/notifications.hpp"
#include "lib/runtime.hpp"
#include "settings/log_capture.hpp"
#include "settings/store.hpp"

namespace va::account {
namespace {

using json = nlohmann::json;

// Parses the reply, reads the profile and dumps its view, so whole views compare as single
// strings.
std::string profile_of(const std::string& reply) { return read_profile(json::parse(reply)).to_json().dump(); }

TEST(DashboardReply, ProfileFieldsFallBackOneByOne) {
  // 32 copies of a two-byte UTF-8 letter make 64 bytes but 32 code points. That name is kept,
  // while 33 copies are dropped, as are 33 ASCII letters.
  const std::string cyrillic32 = [] {
    std::string s;
    for (int i = 0; i < 32; ++i) s += "Ж";
    return s;
  }();
  // Each case checks one field of the view, by its output key, against that field's JSON text.
  // "tester" is a key of the view derived from the badge and role.
  struct Case {
    std::string reply;
    std::string field;
    std::string expected;  // the field's JSON
  };
  // A one-letter or empty name is dropped. "Owner" is not taken as a badge. A role of "tester"
  // fills an empty badge, but a given badge wins. Levels must be integers from 1 to 10000;
  // negative xp becomes 0 and a missing xp_next becomes null. Goals need an id and a non-zero
  // target. Progress is capped at the target and sets done unless done is given. At most three
  // goals are kept. Achievements that are not objects or lack earned_at go, an empty slug becomes
  // null, and seen defaults to true. delete_after shows only while deletion is pending.
  const Case cases[] = {
      {R"({"profile":{"display_name":"A"}})", "display_name", "null"},
      {R"({"profile":{"display_name":""}})", "display_name", "null"},
      {R"({"profile":{"display_name":")" + std::string(33, 'a') + R"("}})", "display_name", "null"},
      {R"({"profile":{"display_name":")" + cyrillic32 + R"("}})", "display_name", "\"" + cyrillic32 + "\""},
      {R"({"profile":{"display_name":")" + cyrillic32 + "Ж" + R"("}})", "display_name", "null"},
      {R"({"profile":{"username":""}})", "username", "null"},
      {R"({"profile":{"badge":"Owner"}})", "badge", "null"},
      {R"({"profile":{"role":"tester"}})", "badge", R"("tester")"},
      {R"({"profile":{"role":"tester"}})", "tester", "true"},
      {R"({"profile":{"badge":"staff","role":"tester"}})", "badge", R"("staff")"},
      {R"({"profile":{"badge":"staff","role":"tester"}})", "tester", "true"},
      {R"({"profile":{"badge":"owner"}})", "tester", "false"},
      {R"({"level":{"level":0}})", "level", "null"},
      {R"({"level":{"level":10001}})", "level", "null"},
      {R"({"level":{"level":2.5}})", "level", "null"},
      {R"({"level":{"level":5}})", "level", R"({"level":5,"xp":0,"xp_next":null})"},
      {R"({"level":{"level":10000,"xp":-3,"xp_next":90}})", "level", R"({"level":10000,"xp":0,"xp_next":90})"},
      {R"({"weekly":null})", "weekly", "null"},
      {R"({"weekly":{"goals":{}}})", "weekly", "null"},
      {R"({"weekly":{"goals":[{"id":"a","target":0},{"target":3}]}})", "weekly", R"({"goals":[]})"},
      {R"({"weekly":{"goals":[{"id":"a","target":10,"progress":12}]}})", "weekly",
       R"({"goals":[{"id":"a","name":{},"progress":10,"target":10,"done":true}]})"},
      {R"({"weekly":{"goals":[{"id":"a","target":10,"progress":12,"done":false,"name":"Raids"}]}})", "weekly",
       R"({"goals":[{"id":"a","name":{"en":"Raids"},"progress":10,"target":10,"done":false}]})"},
      {R"({"weekly":{"goals":[{"id":"a","target":1},{"id":"x","target":0},{"id":"b","target":1},{"id":"c","target":1},{"id":"d","target":1},{"id":"e","target":1}]}})",
       "weekly",
       R"({"goals":[{"id":"a","name":{},"progress":0,"target":1,"done":false},{"id":"b","name":{},"progress":0,"target":1,"done":false},{"id":"c","name":{},"progress":0,"target":1,"done":false}]})"},
      {R"({"achievements":[{"id":"a"},{"id":"b","earned_at":"2026-01-01","slug":"","name":{"tr":"","ru":"Р"}},"x"]})",
       "achievements", R"([{"id":"b","slug":null,"name":{"ru":"Р"},"earned_at":"2026-01-01","seen":true}])"},
      {R"({"profile":{"deletion":{"status":"canceled","delete_after":"2026-02-01"}}})", "deletion_after", "null"},
      {R"({"profile":{"deletion":{"status":"pending","delete_after":"2026-02-01"}}})", "deletion_after", R"("2026-02-01")"},
      {R"({"profile":[1]})", "tester", "false"},
  };
  for (const auto& c : cases) {
    auto view = read_profile(json::parse(c.reply)).to_json();
    EXPECT_EQ(view[c.field].dump(), c.expected) << c.reply;
  }
  // An empty object gives every field its fallback: nulls, tester false and no achievements.
  EXPECT_EQ(profile_of("{}"),
            R"({"username":null,"display_name":null,"badge":null,"tester":false,"achievements":[],"level":null,)"
            R"("weekly":null,"deletion_after":null})");
  // A reply that is not an object reads like an empty object instead of failing.
  EXPECT_EQ(profile_of("[]"), profile_of("{}"));
}

// Notifications as the desktop would get them.
class RecordingNotifier final : public Notifier {
 public:
  // Plain notifications go through show() without sound, so both paths land in one list.
  bool notify(const std::string& title, const std::string& body) override { return show({title, body, false}); }
  bool show(const Notification& n) override {
    // shown_ is guarded by mu_, so show() and take() can run on different threads.
    std::lock_guard lk(mu_);
    shown_.push_back(n);
    return true;
  }
  std::vector<Notification> take() {
    std::lock_guard lk(mu_);
    // Returns everything shown so far and empties the list, so each take() sees only what came
    // after the previous one.
    return std::exchange(shown_, {});
  }

 private:
  std::mutex mu_;
  std::vector<Notification> shown_;
};

// start() must run first, since it makes the app that receives the notifier and the database. The
// language is stored before sign-in, so the first step already reads it.
struct DashboardWorld : test::acct::AccountWorld {
  std::shared_ptr<AppDb> db;
  std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();

  explicit DashboardWorld(std::string language = "en") {
    start();
    app->set_notifier(notifier);
    db = std::make_shared<AppDb>();
    // Each world gets its own in-memory settings database.
    db->conn = std::move(*create_settings_schema(":memory:"));
    {
      std::lock_guard lk(db->mu);
      Settings settings;
      settings.language = language;
      EXPECT_TRUE(store_settings(db->conn, settings));
    }
    app->registry().manage(db);
    sign_in();
  }
  // block_on drives one dashboard step to completion, so the checks after it see all of its
  // effects.
  void step() { Runtime::shared().block_on(run_dashboard_step(*app, state)); }
  // Reads a stored list setting; the tests expect an empty list where a step left nothing.
  std::vector<std::string> stored(const char* key) {
    std::lock_guard lk(db->mu);
    return *read_setting_json(db->conn, key);
  }
};

// Flattens each notification into one string, such as "Achievement earned | Night Owl", or with "
// (sound)" appended when the sound flag is set.
std::vector<std::string> texts(const std::vector<Notification>& shown) {
  std::vector<std::string> out;
  for (const auto& n : shown) {
    out.push_back(n.title + (n.body ? " | " + *n.body : "") + (n.sound ? " (sound)" : ""));
  }
  return out;
}

// Every goal gets target 5. A done goal has progress 5, so it reads as done, and any other goal
// has progress 1.
json goals(const std::string& week_start, std::vector<std::pair<std::string, bool>> list) {
  json g = json::array();
  for (const auto& [id, done] : list) g.push_back({{"id", id}, {"target", 5}, {"progress", done ? 5 : 1}});
  return {{"week_start", week_start}, {"goals", g}};
}

// The account view reads the same table (web/src/account/parsers.test.ts), so both sides keep and
// drop the same names: lengths count code points, never bytes or UTF-16 units.
TEST(DashboardReply, DisplayNameLengthCountsCodePointsLikeTheView) {
  std::ifstream in(VA_SOURCE_DIR "/tests/account/display_names.json");
  ASSERT_TRUE(in) << "display_names.json";
  const json cases = json::parse(in);
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    std::string name;
    // The name is the part repeated "times" times, so the table can describe long names briefly.
    for (int i = 0; i < c["times"].get<int>(); ++i) name += c["part"].get<std::string>();
    // The reply is built as JSON so the name is escaped as in a real reply.
    const json profile = json::parse(profile_of(json{{"profile", {{"display_name", name}}}}.dump()));
    const bool kept = profile["display_name"].is_string();
    EXPECT_EQ(kept, c["kept"].get<bool>()) << c.dump();
    // A kept name must come back unchanged, with nothing cut off.
    if (kept) {
      EXPECT_EQ(profile["display_name"].get<std::string>(), name);
    }
  }
}

// The steps share one world, so each one sees the list the step before it stored. The padded week
// start is trimmed. Two done goals give one notification. Repeating them gives none. A goal no
// longer done leaves the list. A new week replaces the list. A blank week still gives the key
// ":raids". A null weekly block empties the list.
TEST(DashboardStep, DoneWeeklyGoalsAreAnnouncedOnceAPerWeek) {
  DashboardWorld w;
  struct Step {
    json weekly;
    size_t notifications;
    std::vector<std::string> stored;
  };
  const Step steps[] = {
      {goals(" 2026-01-05 ", {{"raids", true}, {"quests", true}, {"maps", false}}), 1,
       {"2026-01-05:raids", "2026-01-05:quests"}},
      {goals("2026-01-05", {{"raids", true}, {"quests", true}, {"maps", false}}), 0,
       {"2026-01-05:raids", "2026-01-05:quests"}},
      {goals("2026-01-05", {{"raids", true}, {"quests", false}, {"maps", false}}), 0, {"2026-01-05:raids"}},
      {goals("2026-01-12", {{"raids", true}}), 1, {"2026-01-12:raids"}},
      {goals("   ", {{"raids", true}}), 1, {":raids"}},
      {nullptr, 0, {}},
  };
  int i = 0;
  for (const auto& s : steps) {
    // The reply holds only the weekly block, so no achievements event may follow.
    json doc = {{"weekly", s.weekly}};
    w.backend.set_dashboard(doc);
    w.step();
    auto shown = w.notifier->take();
    EXPECT_EQ(shown.size(), s.notifications) << "step " << i;
    if (!shown.empty()) {
      EXPECT_EQ(texts(shown)[0], "Weekly goal complete") << "step " << i;
    }
    EXPECT_EQ(w.stored("notified_weekly_goals"), s.stored) << "step " << i;
    ++i;
  }
  EXPECT_TRUE(w.sink->named("achievements_earned").empty());
}

// The slug is set only when one is given. The name can be a plain string or a per-language object.
json achievement(const std::string& id, std::optional<std::string> slug, json name, bool seen = false) {
  json a = {{"id", id}, {"earned_at", "2026-01-01T10:00:00Z"}, {"seen", seen}, {"name", std::move(name)}};
  if (slug) a["slug"] = *slug;
  return a;
}

// a1's slug is in the catalogue, a2's is not, a0 is already seen, and a3 has neither slug nor
// name.
json three_new() {
  return {{"profile", {{"username", "velgan"}}},
          {"achievements",
           {achievement("a1", "kappa-path-diamond", "Backend's own name"),
            achievement("a2", "not-in-catalogue", {{"en", "Night Owl"}, {"ru", "Сова"}}),
            achievement("a0", std::nullopt, "Old", true),
            achievement("a3", std::nullopt, "")}}};
}

// The catalogue name beats the backend's own name for a known slug. An unknown slug uses the
// backend's name, and an empty name falls back to the id. Seen a0 is skipped and the rest keep
// reply order. One mark request and one event follow, and the event carries all four achievements,
// seen or not.
TEST(DashboardStep, NewAchievementsAreAnnouncedInOrderOnceMarkedAndSent) {
  DashboardWorld w;
  w.backend.set_dashboard(three_new());
  w.step();
  EXPECT_EQ(texts(w.notifier->take()), (std::vector<std::string>{"Achievement earned | Kappa Path (Diamond)",
                                                                  "Achievement earned | Night Owl",
                                                                  "Achievement earned | a3"}));
  auto marks = w.backend.requests_to("/functions/v1/me-profile");
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].body, R"({"achievements_seen":true})");
  auto earned = w.sink->named("achievements_earned");
  ASSERT_EQ(earned.size(), 1u);
  auto payload = nlohmann::ordered_json::parse(earned[0].payload);
  EXPECT_EQ(payload["username"], "velgan");
  EXPECT_EQ(payload["achievements"].size(), 4u);
  EXPECT_EQ(payload["achievements"][0]["seen"], false);
  EXPECT_EQ(w.stored("seen_achievements"), (std::vector<std::string>{"a1", "a2", "a3"}));

  // The backend now reports them seen: nothing more is announced and the list empties.
  w.step();
  // No unseen achievement is left, so there are no notifications, no second mark request and no
  // second event, and the stored list empties.
  EXPECT_TRUE(w.notifier->take().empty());
  EXPECT_EQ(w.backend.count("/functions/v1/me-profile"), 1u);
  EXPECT_EQ(w.sink->named("achievements_earned").size(), 1u);
  EXPECT_TRUE(w.stored("seen_achievements").empty());
}

// The language "ru" changes the title and picks the "ru" catalogue name and the backend's "ru"
// name. A failed mark still lets the announcements and the event happen once, with a WARN line
// naming server_error.
TEST(DashboardStep, FailedMarkStillAnnouncesOnceAndLogs) {
  test::LogCapture log;
  DashboardWorld w("ru");
  w.backend.set_dashboard(three_new());
  w.backend.script("/functions/v1/me-profile", 500, "");
  w.step();
  EXPECT_EQ(texts(w.notifier->take()), (std::vector<std::string>{"Получено достижение | Путь к Каппе (Алмаз)",
                                                                  "Получено достижение | Сова",
                                                                  "Получено достижение | a3"}));
  EXPECT_EQ(w.sink->named("achievements_earned").size(), 1u);
  auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "WARN hesap: başarımlar görüldü yapılamadı (server_error)"), lines.end());
  // The backend still reports them unseen, but the stored list holds them back.
  w.step();
  // The stored ids keep the still-unseen achievements quiet, and the mark is not sent again.
  EXPECT_TRUE(w.notifier->take().empty());
  EXPECT_EQ(w.sink->named("achievements_earned").size(), 1u);
  EXPECT_EQ(w.backend.count("/functions/v1/me-profile"), 1u);
}

// With the dashboard refused there is no notification, nothing stored and no WARN line at all.
TEST(DashboardStep, FailedRefreshEndsTheStepQuietly) {
  test::LogCapture log;
  DashboardWorld w;
  w.backend.set_dashboard(three_new());
  w.backend.script("/functions/v1/me-dashboard", 503, "");
  w.step();
  EXPECT_TRUE(w.notifier->take().empty());
  EXPECT_TRUE(w.stored("seen_achievements").empty());
  // rfind with position 0 tests only whether the line starts with "WARN".
  for (const auto& l : log.lines()) EXPECT_EQ(l.rfind("WARN", 0), std::string::npos) << l;
}

// Signed out, the command fails before any request is made. Signed in, it answers the same view
// read_profile gives for the reply.
TEST(AccountProfile, AnswersTheProfileAndTheRefreshErrors) {
  test::LogCapture log;
  test::acct::AccountWorld w;
  w.start();
  auto out = w.call("account_profile");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "signed_out");

  w.sign_in();
  w.backend.set_dashboard(three_new());
  auto r = w.call("account_profile");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(), read_profile(three_new()).to_json().dump());

  // One refused token is renewed silently; two give the second reply's error and one line.
  w.backend.revoke_access_tokens();
  // The revoked access token is renewed through the stored session, and the call succeeds.
  EXPECT_TRUE(w.call("account_profile"));
  w.backend.script("/functions/v1/me-dashboard", 401, "");
  w.backend.script("/functions/v1/me-dashboard", 401, R"({"error":{"code":"token_revoked"}})");
  // Both 401 replies are used: the code comes from the second body, and exactly one WARN line is
  // written.
  auto twice = w.call("account_profile");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), "token_revoked");
  size_t warns = 0;
  for (const auto& l : log.lines()) warns += l == "WARN hesap: yeni erişim token'ı da reddedildi (unauthorized)";
  EXPECT_EQ(warns, 1u);

  // A reply nested deeper than the program reads is refused, not walked.
  w.backend.script("/functions/v1/me-dashboard", 200, std::string(200, '[') + std::string(200, ']'));
  // The reply is 200 arrays deep.
  auto deep = w.call("account_profile");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "invalid_response");
}

}  // namespace
}  // namespace va::account
