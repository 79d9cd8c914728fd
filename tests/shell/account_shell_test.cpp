// The account in the real shell: the main window's page signs in with an e-mailed code against
// the backend stand-in, hears account_changed with the status in its own key order, and signs out;
// and it hears achievements_earned with the same profile that account_profile answers.
#include <gtest/gtest.h>

#include "account/commands.hpp"
#include "account/notifications.hpp"
#include "account/service.hpp"
#include "lib/runtime.hpp"
#include "settings/store.hpp"
#include "shell/shell_harness.hpp"
#include "support/backend_standin.hpp"
#include "support/memory_secret_store.hpp"

namespace va {
namespace {

using ojson = nlohmann::ordered_json;

// The page signs in with the code set on the backend and signs out again. The account_changed
// event text must match the verify and logout replies exactly, key order included.
TEST(AccountShell, PageSignsInByEmailHearsTheChangeAndSignsOut) {
  // The shell needs a display; without one the test is skipped rather than failed.
  if (!test::have_display()) GTEST_SKIP() << "needs an X display";
  test::BackendStandIn backend;
  backend.add_user("user-1", "a@b.c");
  backend.set_email_code("a@b.c", "123456");
  // The in-memory secret store holds the credentials; its empty value at the end shows that logout
  // cleared them.
  auto store = std::make_shared<test::MemorySecretStore>();

  test::ShellHarness h;
  account::register_account_commands(h.table());
  // on_setup runs with the app before any page script.
  h.on_setup = [&](AppHandle& app) {
    account::AccountInputs in;
    in.backend_url = backend.base_url();
    in.backend_key = test::BackendStandIn::kKey;
    in.site_url = "https://site.test";
    in.ca_file = backend.ca_file();
    in.credentials = store;
    // No background task is started, so nothing reaches the backend except what the scripts ask
    // for.
    in.start_background = false;
    account::init_account(app, in);
  };

  // The listener and the nextEvent promise are set up before verifying, so an event emitted during
  // verify is not missed.
  h.add({"main", R"JS(
    await call("shell:listen", { event: "account_changed" });
    const before = await call("account_state");
    const changed = nextEvent("account_changed", 15000);
    const sent = await call("account_email_start", { email: "a@b.c", locale: "en" }, 15000);
    const verified = await call("account_email_verify", { email: "a@b.c", code: "123456" }, 15000);
    return { before, sent, verified, event: await changed };)JS",
         [](const ojson& r) {
           // Comparing dumped text checks key order too, which ordered_json keeps as received.
           EXPECT_EQ(r["before"]["ok"].dump(),
                     R"({"configured":true,"signed_in":false,"email":null,"pending_login":false,"login_error":null})");
           EXPECT_EQ(r["sent"], ojson({{"ok", nullptr}}));
           const std::string signed_in =
               R"({"configured":true,"signed_in":true,"email":"a@b.c","pending_login":false,"login_error":null})";
           EXPECT_EQ(r["verified"]["ok"].dump(), signed_in);
           EXPECT_EQ(r["event"].dump(), signed_in);
         }});
  h.add({"main", R"JS(
    const changed = nextEvent("account_changed", 15000);
    const out = await call("account_logout", {}, 15000);
    return { out, event: await changed };)JS",
         [](const ojson& r) {
           const std::string signed_out =
               R"({"configured":true,"signed_in":false,"email":null,"pending_login":false,"login_error":null})";
           EXPECT_EQ(r["out"]["ok"].dump(), signed_out);
           EXPECT_EQ(r["event"].dump(), signed_out);
         }});
  EXPECT_EQ(h.run(), 0);
  // Exactly one logout request reached the backend.
  EXPECT_EQ(backend.count("/auth/v1/logout"), 1u);
  EXPECT_FALSE(store->value());
}

TEST(AccountShell, PageHearsNewAchievementsWithTheProfileItReads) {
  if (!test::have_display()) GTEST_SKIP() << "needs an X display";
  test::BackendStandIn backend;
  backend.add_user("user-1", "a@b.c");
  backend.set_email_code("a@b.c", "123456");
  // The dashboard the backend serves. The profile reply derived from it is checked below.
  backend.set_dashboard(nlohmann::json::parse(R"({
    "profile": {"username": "velgan", "display_name": "Велган", "role": "tester"},
    "achievements": [{"id": "a1", "slug": "first-raid", "name": "First", "earned_at": "2026-01-01T10:00:00Z",
                      "seen": false}],
    "level": {"level": 3, "xp": 120, "xp_next": 300},
    "weekly": {"week_start": "2026-01-05", "goals": [{"id": "raids", "name": {"en": "Raids"}, "target": 5,
                                                      "progress": 2}]}})"));
  auto store = std::make_shared<test::MemorySecretStore>();

  test::ShellHarness h;
  account::register_account_commands(h.table());
  std::shared_ptr<account::AccountState> state;
  h.on_setup = [&](AppHandle& app) {
    // The account code here gets a registered database, kept in memory.
    auto db = std::make_shared<AppDb>();
    db->conn = std::move(*create_settings_schema(":memory:"));
    app.registry().manage(db);
    account::AccountInputs in;
    in.backend_url = backend.base_url();
    in.backend_key = test::BackendStandIn::kKey;
    in.site_url = "https://site.test";
    in.ca_file = backend.ca_file();
    in.credentials = store;
    in.start_background = false;
    state = account::init_account(app, in);
  };
  // The background task's dashboard step, run when the page asks (a command name the main window
  // may call and this test's table does not otherwise serve).
  h.table().add_async("data_status", [&state](AppHandle& app, nlohmann::json, Resolver r) {
    // Runs the step as a coroutine on the shared runtime and answers ok with null only after the
    // step has finished, so the page's await covers the whole step.
    Runtime::shared().spawn("test dashboard step", [](AppHandle& app, std::shared_ptr<account::AccountState> s,
                                                      Resolver r) -> asio::awaitable<void> {
      auto step = account::run_dashboard_step(app, s);
      co_await std::move(step);
      r.ok(nullptr);
    }(app, state, std::move(r)));
  });

  // Signs in first, then listens, reads the profile, and only then triggers the step whose
  // announcement is awaited.
  h.add({"main", R"JS(
    await call("account_email_verify", { email: "a@b.c", code: "123456" }, 15000);
    await call("shell:listen", { event: "achievements_earned" });
    const profile = await call("account_profile", {}, 15000);
    const earned = nextEvent("achievements_earned", 15000);
    const step = await call("data_status", {}, 15000);
    return { profile, step, event: await earned };)JS",
         [](const ojson& r) {
           ASSERT_TRUE(r["profile"].contains("ok")) << r.dump();
           EXPECT_EQ(r["step"], ojson({{"ok", nullptr}}));
           // The announced payload is the same text as the profile reply.
           EXPECT_EQ(r["event"].dump(), r["profile"]["ok"].dump());
           // Derived from the dashboard: role "tester" becomes badge and tester true, and an
           // achievement's name becomes {"en": name}. Goals gain done false since progress 2 is
           // below target 5, week_start is dropped, and deletion_after is null.
           EXPECT_EQ(r["profile"]["ok"].dump(),
                     R"({"username":"velgan","display_name":"Велган","badge":"tester","tester":true,)"
                     R"("achievements":[{"id":"a1","slug":"first-raid","name":{"en":"First"},)"
                     R"("earned_at":"2026-01-01T10:00:00Z","seen":false}],"level":{"level":3,"xp":120,"xp_next":300},)"
                     R"("weekly":{"goals":[{"id":"raids","name":{"en":"Raids"},"progress":2,"target":5,"done":false}]},)"
                     R"("deletion_after":null})");
         }});
  EXPECT_EQ(h.run(), 0);
  // Reading the profile and running the step made only one request to the profile endpoint between
  // them.
  EXPECT_EQ(backend.count("/functions/v1/me-profile"), 1u);
}

}  // namespace
}  // namespace va
