// Sessions: the e-mail rule, the checks of a token reply, and the one way to a usable access
// token, against the backend stand-in (rotating refresh tokens) and a store in memory.
#include <gtest/gtest.h>

#include <thread>

#include "account/account_fixture.hpp"
#include "account/auth.hpp"
#include "lib/runtime.hpp"
#include "settings/log_capture.hpp"

namespace va::account {
namespace {

using namespace std::chrono_literals;

TEST(IsValidEmail, Table) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {"a@b.c", true},
      {"ab", false},
      {"@b.cd", false},
      {"a@.bc", false},
      {"a@bcd", false},
      {"a@b.c.", false},
      {"a b@c.d", false},
      {"a@b@c.d", false},
      {"a\xC2\xA0@b.c", false},  // no-break space
      {"a\x01@b.c", false},
      {"a@b.c" + std::string(250, 'x'), false},  // 255 bytes
      {std::string(248, 'x') + "@b.cde", true},  // 254 bytes
      {"ş@ğ.tr", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_email(c.text), c.valid) << c.text;
}

TEST(TokenReply, ChecksTokensLifetimeAndEmail) {
  const std::string tok = R"("access_token":"at","refresh_token":"rt")";
  struct Case {
    std::string body;
    bool valid;
    int64_t lifetime;
    std::optional<std::string> email;
  };
  // Expiry is dated from 1000, so expires_at = 1000 + lifetime: no expires_in gives 3600, zero or
  // negative 60, 100000 is cut to 86400; a string or fraction fails, as do a string user, a
  // repeated key, a spaced token, a refresh token over 1024 characters, an empty or absent access
  // token and an array; unknown keys are ignored, and the email is kept only from a user object
  // with a valid address.
  const Case cases[] = {
      {"{" + tok + "}", true, 3600, std::nullopt},
      {"{" + tok + R"(,"expires_in":0})", true, 60, std::nullopt},
      {"{" + tok + R"(,"expires_in":-5})", true, 60, std::nullopt},
      {"{" + tok + R"(,"expires_in":100000})", true, 86400, std::nullopt},
      {"{" + tok + R"(,"expires_in":"60"})", false, 0, std::nullopt},
      {"{" + tok + R"(,"expires_in":60.5})", false, 0, std::nullopt},
      {"{" + tok + R"(,"user":null})", true, 3600, std::nullopt},
      {"{" + tok + R"(,"user":{}})", true, 3600, std::nullopt},
      {"{" + tok + R"(,"user":{"email":"a@bc"}})", true, 3600, std::nullopt},
      {"{" + tok + R"(,"user":{"email":"a@b.c","id":"u1"}})", true, 3600, "a@b.c"},
      {"{" + tok + R"(,"user":"a@b.c"})", false, 0, std::nullopt},
      {"{" + tok + R"(,"unknown":[1,2]})", true, 3600, std::nullopt},
      {"{" + tok + R"(,"access_token":"again"})", false, 0, std::nullopt},  // a key given twice
      {R"({"access_token":"a t","refresh_token":"rt"})", false, 0, std::nullopt},
      {R"({"access_token":"at","refresh_token":")" + std::string(1025, 'r') + "\"}", false, 0, std::nullopt},
      {R"({"access_token":"at","refresh_token":")" + std::string(1024, 'r') + "\"}", true, 3600, std::nullopt},
      {R"({"access_token":"","refresh_token":"rt"})", false, 0, std::nullopt},
      {R"({"refresh_token":"rt"})", false, 0, std::nullopt},
      {R"([])", false, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    auto reply = parse_token_response(c.body);
    // A body that does not parse is given the same invalid_response code, so both stages are
    // checked by one table.
    ApiResult<Session> s = reply ? session_from_token_response(*reply, 1000) : api_fail("invalid_response");
    ASSERT_EQ(s.has_value(), c.valid) << c.body;
    if (!s) {
      EXPECT_EQ(s.error().code, "invalid_response");
      continue;
    }
    EXPECT_EQ(s->expires_at, 1000 + c.lifetime) << c.body;
    EXPECT_EQ(s->email, c.email) << c.body;
  }
}

class EnsureToken : public ::testing::Test {
 protected:
  // Runs ensure_access_token to its end on the shared runtime and folds a failure into "error
  // <code>" so results compare as strings.
  std::string ensure() {
    auto r = Runtime::shared().block_on(ensure_access_token(world.state));
    return r ? *r : "error " + r.error();
  }
  test::acct::AccountWorld world;
};

TEST_F(EnsureToken, RefreshesOnlyWithinAMinuteOfExpiry) {
  world.start();
  world.sign_in();
  // Expiry is held in seconds, so the clock's milliseconds are divided down; 61 s left keeps the
  // current token, 59 s left refreshes once with grant_type=refresh_token.
  int64_t now_s = world.clock->now_ms() / 1000;
  std::string first;
  {
    std::lock_guard lk(world.state->mu);
    first = world.state->session->access_token;
    world.state->session->expires_at = now_s + 61;
  }
  EXPECT_EQ(ensure(), first);
  EXPECT_EQ(world.backend.count("/auth/v1/token"), 0u);
  {
    std::lock_guard lk(world.state->mu);
    world.state->session->expires_at = now_s + 59;
  }
  std::string second = ensure();
  EXPECT_NE(second, first);
  EXPECT_EQ(second.rfind("at-", 0), 0u);
  EXPECT_EQ(world.backend.count("/auth/v1/token", "grant_type=refresh_token"), 1u);
  // The rotated refresh token is the stored one, and the backend still takes it.
  EXPECT_TRUE(world.backend.refresh_token_valid(*world.store->value()));
}

TEST_F(EnsureToken, TwoCallersOfAnExpiredSessionShareOneRefresh) {
  world.store->put(world.backend.issue_refresh_token("user-1"));
  world.start();
  world.backend.hold_token_replies(true);
  std::promise<std::string> a, b;
  auto run = [&](std::promise<std::string>& p) {
    // State and promise pointer are coroutine parameters, not lambda captures, because parameters
    // are copied into the coroutine frame while the lambda temporary dies once the call returns.
    Runtime::shared().spawn("test", [](std::shared_ptr<AccountState> s, std::promise<std::string>* out) -> asio::awaitable<void> {
      auto op = ensure_access_token(s);
      auto r = co_await std::move(op);
      out->set_value(r ? *r : "error " + r.error());
    }(world.state, &p));
  };
  run(a);
  run(b);
  for (int i = 0; i < 500 && world.backend.count("/auth/v1/token") == 0; ++i) std::this_thread::sleep_for(10ms);
  // Give a second refresh every chance to start; it must not.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(world.backend.count("/auth/v1/token"), 1u);
  world.backend.hold_token_replies(false);
  std::string ta = a.get_future().get(), tb = b.get_future().get();
  // Both callers get the token of the one refresh, and the rotated refresh token it stored is
  // still accepted.
  EXPECT_EQ(ta, tb);
  EXPECT_EQ(ta.rfind("at-", 0), 0u) << ta;
  EXPECT_EQ(world.backend.count("/auth/v1/token"), 1u);
  EXPECT_TRUE(world.backend.refresh_token_valid(*world.store->value()));
}

TEST_F(EnsureToken, StoreAndServerDecideWhetherTheUserStaysSignedIn) {
  test::LogCapture log;
  // Signed in at start, but the entry is gone by the time a token is needed.
  world.store->put("rt-gone");
  world.start();
  (void)world.store->secret_delete("refresh_token");
  EXPECT_EQ(ensure(), "error signed_out");
  EXPECT_FALSE(build_account_status(*world.state).signed_in);

  // A store that cannot be read keeps the user signed in.
  world.store->put("rt-x");
  world.start();
  world.store->fail_with("keyring_unavailable");
  EXPECT_EQ(ensure(), "error secret_store");
  EXPECT_TRUE(build_account_status(*world.state).signed_in);
  // Clearing the failure lets the next call read "rt-x" and send it to the server.
  world.store->fail_with(std::nullopt);

  // A refresh token the server refuses with 400 signs out and clears the store.
  EXPECT_EQ(ensure(), "error signed_out");
  EXPECT_FALSE(world.store->value());
  // Each of the three outcomes writes exactly one warning, in the order they happened; the
  // unreadable store's line carries its code.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "WARN hesap: yenileme token'ı depoda yok; yerelde çıkış yapıldı",
                             "WARN hesap: anahtar deposu okunamadı (keyring_unavailable)",
                             "WARN hesap: oturum sunucuda geçersiz; yerelde çıkış yapıldı",
                         }));
}

}  // namespace
}  // namespace va::account
