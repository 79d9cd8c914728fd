// Re-authentication and account deletion against the backend stand-in, with the application
// database's positions table that a deletion wipes.
#include <gtest/gtest.h>

#include "account/account_fixture.hpp"
#include "settings/log_capture.hpp"
#include "settings/store.hpp"
#include "state/positions.hpp"

namespace va::account {
namespace {

using json = nlohmann::json;

// Counts only whole lines equal to "WARN " plus the text, so other messages that start the same
// way are not counted.
size_t count_warn(const std::vector<std::string>& lines, const std::string& text) {
  return std::count(lines.begin(), lines.end(), "WARN " + text);
}

// Only the exact word "DELETE" passes: leading or trailing spaces and lower case are refused. The
// check comes before the sign-in check, since a signed-out call also answers confirm_required.
// Signed in, a refused word publishes no event and sends no request.
TEST(AccountDelete, ConfirmationWordIsExact) {
  test::acct::AccountWorld w;
  w.start();
  for (const char* word : {" DELETE", "delete", "DELETE "}) {
    auto r = w.call("account_delete", {{"confirm", word}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "confirm_required");
  }
  w.sign_in();
  size_t events = w.account_events().size();
  auto r = w.call("account_delete", {{"confirm", " DELETE"}});
  EXPECT_EQ(r.error(), "confirm_required");
  EXPECT_EQ(w.account_events().size(), events) << "nothing is published";
  EXPECT_EQ(w.backend.count("/functions/v1/account-delete"), 0u);
}

TEST(AccountDelete, DeletedSignsOutAndWipesThePositions) {
  test::LogCapture log;
  test::acct::AccountWorld w;
  auto db = std::make_shared<AppDb>();
  db->conn = std::move(*create_settings_schema(":memory:"));
  // The position is written before start, so only the deletion can remove it.
  ASSERT_TRUE(insert_position(db->conn, "harbor", 1, 2, std::nullopt, 1000));
  w.start();
  w.app->registry().manage(db);
  w.sign_in();
  // A "deleted" answer signs out on this device, clears the stored session and empties the
  // positions table.
  auto r = w.call("account_delete", {{"confirm", "DELETE"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->dump(),
            R"({"account":{"configured":true,"signed_in":false,"email":null,"pending_login":false,"login_error":null},)"
            R"("deletion":{"status":"deleted"}})");
  EXPECT_EQ(w.backend.requests_to("/functions/v1/account-delete").back().body, R"({"confirm":"DELETE"})");
  EXPECT_FALSE(w.store->value());
  auto points = query_heatmap_points(db->conn, "harbor", 0);
  ASSERT_TRUE(points);
  EXPECT_TRUE(points->empty());
  EXPECT_EQ(log.lines().back(), "INFO hesap: hesap silindi; bu cihazda çıkış yapıldı");
}

// "pending" without a date gives a null delete_after, and unknown members are ignored. An unknown
// status, a repeated key, a non-string date and a non-object body each give invalid_response.
// After every case the session stays.
TEST(AccountDelete, RepliesOfTheBackend) {
  test::acct::AccountWorld w;
  w.start();
  w.sign_in();
  struct Case {
    std::string body;
    std::string expected;  // the reply's deletion, or "error <code>"
  };
  const Case cases[] = {
      {R"({"status":"pending"})", R"({"status":"pending","delete_after":null})"},
      {R"({"delete_after":"2026-02-01T00:00:00Z","status":"pending","x":1})",
       R"({"status":"pending","delete_after":"2026-02-01T00:00:00Z"})"},
      {R"({"status":"later"})", "error invalid_response"},
      {R"({"status":"deleted","status":"deleted"})", "error invalid_response"},
      {R"({"status":"pending","delete_after":5})", "error invalid_response"},
      {R"(["deleted"])", "error invalid_response"},
  };
  for (const auto& c : cases) {
    w.backend.script("/functions/v1/account-delete", 200, c.body);
    auto r = w.call("account_delete", {{"confirm", "DELETE"}});
    // Flattens the result into the deletion's JSON or "error " plus its code, so one string
    // comparison covers both outcomes.
    EXPECT_EQ(r ? (*r)["deletion"].dump() : "error " + r.error(), c.expected) << c.body;
    EXPECT_TRUE(build_account_status(*w.state).signed_in) << "the session stays";
  }
  w.backend.script("/functions/v1/account-delete", 409, R"({"error":{"code":"too_soon"}})");
  // A non-200 answer passes on the code from the body's error object.
  EXPECT_EQ(w.call("account_delete", {{"confirm", "DELETE"}}).error(), "too_soon");
}

TEST(AccountDelete, OneRetryAfterAnUnauthorizedAnswer) {
  test::LogCapture log;
  test::acct::AccountWorld w;
  w.start();
  w.sign_in();
  const std::string second = "hesap: yeni erişim token'ı da reddedildi (unauthorized)";

  // The access token is refused once: the session is refreshed and the request repeated.
  w.backend.revoke_access_tokens();
  w.backend.script("/functions/v1/account-delete", 200, R"({"status":"pending"})");
  auto ok = w.call("account_delete", {{"confirm", "DELETE"}});
  ASSERT_TRUE(ok) << ok.error();
  // One refresh, then the repeated request: this call makes two delete requests.
  EXPECT_EQ(w.backend.count("/auth/v1/token", "grant_type=refresh_token"), 1u);
  EXPECT_EQ(count_warn(log.lines(), second), 0u);

  // Refused twice: one WARN line and the second answer.
  w.backend.script("/functions/v1/account-delete", 401, "");
  w.backend.script("/functions/v1/account-delete", 401, "");
  // The retry is refused again: two more requests make four in all, and the session is kept.
  auto refused = w.call("account_delete", {{"confirm", "DELETE"}});
  EXPECT_EQ(refused.error(), "unauthorized");
  EXPECT_EQ(count_warn(log.lines(), second), 1u);
  EXPECT_EQ(w.backend.count("/functions/v1/account-delete"), 4u);
  EXPECT_TRUE(build_account_status(*w.state).signed_in);

  // Cancel sends an empty object and answers the account status.
  auto cancel = w.call("account_delete_cancel");
  EXPECT_EQ((*cancel)["signed_in"], true);
  EXPECT_EQ(w.backend.requests_to("/functions/v1/account-delete-cancel").back().body, "{}");
}

TEST(Reauthentication, KeepsTheAccountAndRefusesAnother) {
  test::acct::AccountWorld w;
  // user-3's address differs from the session's only in letter case.
  w.backend.add_user("user-3", "A@B.C");
  w.start();
  w.sign_in();
  // Reads the held access token under the state lock.
  auto held = [&] {
    std::lock_guard lk(w.state->mu);
    return w.state->session->access_token;
  };
  std::string before = held();

  // The code goes to the session's own address, whatever the argument says.
  auto start = w.call("account_reauth_start", {{"email", "other@b.c"}, {"locale", "tr"}});
  ASSERT_TRUE(start) << start.error();
  EXPECT_EQ(w.backend.requests_to("/auth/v1/otp").back().body,
            R"({"create_user":true,"data":{"locale":"tr"},"email":"a@b.c"})");

  // The backend answers for another user (whose address differs only in case): refused, and the
  // held session stays.
  w.backend.set_email_code("a@b.c", "654321", "user-3");
  // An answer for another user id is refused even when the addresses match apart from case.
  auto mismatch = w.call("account_reauth_verify", {{"code", "654321"}});
  EXPECT_EQ(mismatch.error(), "account_mismatch");
  EXPECT_EQ(held(), before);
  EXPECT_EQ(w.account_events().back()["signed_in"], true);

  // The signed-in account itself: the session is replaced with the fresh one.
  w.backend.set_email_code("a@b.c", "123123");
  // The code is trimmed and a null email is accepted.
  auto ok = w.call("account_reauth_verify", {{"email", nullptr}, {"code", " 123123 "}});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_NE(held(), before);
}

TEST(Reauthentication, ASessionNotFetchedYetIsFetchedFirst) {
  test::acct::AccountWorld w;
  w.backend.add_user("user-2", "other@b.c");
  w.store->put(w.backend.issue_refresh_token("user-1"));
  w.start();
  // No session in memory: nothing to compare the answer with until the stored sign-in is
  // renewed; then the session's own address is used, not the argument. The backend answers for
  // another user.
  w.backend.set_email_code("a@b.c", "222222", "user-2");
  auto r = w.call("account_reauth_verify", {{"email", "other@b.c"}, {"code", "222222"}});
  EXPECT_EQ(r.error(), "account_mismatch");
  EXPECT_EQ(w.backend.count("/auth/v1/token", "grant_type=refresh_token"), 1u);
  EXPECT_EQ(w.backend.requests_to("/auth/v1/verify").back().body, R"({"email":"a@b.c","token":"222222","type":"email"})");
  std::lock_guard lk(w.state->mu);
  EXPECT_EQ(w.state->session->user_id, "user-1");
}

// Signed out, each command fails before its arguments are looked at.
TEST(Reauthentication, ChecksComeFirst) {
  test::acct::AccountWorld w;
  w.start();
  EXPECT_EQ(w.call("account_reauth_start", json::object()).error(), "signed_out");
  EXPECT_EQ(w.call("account_reauth_verify", {{"code", "123456"}}).error(), "signed_out");
  EXPECT_EQ(w.call("account_delete_cancel").error(), "signed_out");
  w.sign_in();
  {
    std::lock_guard lk(w.state->mu);
    // Clearing the session's email makes reauth_start fall back to the email argument.
    w.state->session->email.reset();
  }
  EXPECT_EQ(w.call("account_reauth_start", {{"email", nullptr}}).error(), "email_required");
  EXPECT_EQ(w.call("account_reauth_start", {{"email", "nope"}}).error(), "invalid_email");
  // The code is refused before any request because it holds a letter.
  EXPECT_EQ(w.call("account_reauth_verify", {{"email", "a@b.c"}, {"code", "12a456"}}).error(), "invalid_code");
  // A refused code request answers "rejected", while a refused verify answers invalid_code.
  w.backend.script("/auth/v1/otp", 400, "{}");
  EXPECT_EQ(w.call("account_reauth_start", {{"email", "a@b.c"}}).error(), "rejected");
  w.backend.script("/auth/v1/verify", 403, "{}");
  EXPECT_EQ(w.call("account_reauth_verify", {{"email", "a@b.c"}, {"code", "123456"}}).error(), "invalid_code");
}

}  // namespace
}  // namespace va::account
