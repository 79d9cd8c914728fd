// The account in the real shell: the main window's page signs in with an e-mailed code against
// the backend stand-in, hears account_changed with the status in its own key order, and signs out.
#include <gtest/gtest.h>

#include "account/commands.hpp"
#include "account/service.hpp"
#include "shell/shell_harness.hpp"
#include "support/backend_standin.hpp"
#include "support/memory_secret_store.hpp"

namespace va {
namespace {

using ojson = nlohmann::ordered_json;

TEST(AccountShell, PageSignsInByEmailHearsTheChangeAndSignsOut) {
  if (!test::have_display()) GTEST_SKIP() << "needs an X display";
  test::BackendStandIn backend;
  backend.add_user("user-1", "a@b.c");
  backend.set_email_code("a@b.c", "123456");
  auto store = std::make_shared<test::MemorySecretStore>();

  test::ShellHarness h;
  account::register_account_commands(h.table());
  h.on_setup = [&](AppHandle& app) {
    account::AccountInputs in;
    in.backend_url = backend.base_url();
    in.backend_key = test::BackendStandIn::kKey;
    in.site_url = "https://site.test";
    in.ca_file = backend.ca_file();
    in.credentials = store;
    in.start_background = false;
    account::init_account(app, in);
  };

  h.add({"main", R"JS(
    await call("shell:listen", { event: "account_changed" });
    const before = await call("account_state");
    const changed = nextEvent("account_changed", 15000);
    const sent = await call("account_email_start", { email: "a@b.c", locale: "en" }, 15000);
    const verified = await call("account_email_verify", { email: "a@b.c", code: "123456" }, 15000);
    return { before, sent, verified, event: await changed };)JS",
         [](const ojson& r) {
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
  EXPECT_EQ(backend.count("/auth/v1/logout"), 1u);
  EXPECT_FALSE(store->value());
}

}  // namespace
}  // namespace va
