// Signing in: the browser sign-in from account_login through the deep link of a second launch,
// the callback's matching rules, the e-mailed code, and what the next start finds.
#include <gtest/gtest.h>

#include "account/account_fixture.hpp"
#include "account/callback.hpp"
#include "app/run.hpp"
#include "lib/runtime.hpp"
#include "settings/log_capture.hpp"

namespace va::account {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Exercises sign-in through the AccountWorld fixture: parsing the callback address and decoding
// its query as plain functions, the browser flow from account_login through the backend's redirect
// to on_second_instance, returns delivered straight to handle_deep_link, e-mailed codes, sign-out,
// the unconfigured state, the refusal to follow redirects, and the checks on backend settings.
// Most tests start the world, call commands by name, and compare the reply with the published
// account_changed events, the backend's recorded requests and the captured log. The Callback
// fixture's SetUp keeps the pending sign-in's state so that each test can build matching and
// mismatching returns. AccountStatusEvents instead drives publish_account_state directly with its
// own AppHandle and AccountState.
TEST(CallbackAddress, RecognisedOnlyAsTheSignInReturn) {
  struct Case {
    std::string url;
    bool recognised;
    std::optional<std::string> code;
    std::optional<std::string> error;
  };
  const std::string base = "zeduziravar://auth/callback";
  // Sized so that the whole address is exactly 4,097 bytes, which is refused; the row after it,
  // one character shorter at 4,096 bytes, is still recognised, but its code is far over 512
  // characters and so is dropped.
  std::string long_tail(4097 - (base + "?state=s&code=").size(), 'c');
  // Trailing slashes and surrounding spaces are accepted; another scheme, host or path, or a
  // missing state, is refused. A code that decodes to something with a space or slash, or is
  // empty, is dropped. An error is read from the fragment as well as the query, loses its
  // non-letter characters, and can end up as an empty string rather than absent.
  const Case cases[] = {
      {base + "?state=s&code=abc", true, "abc", std::nullopt},
      {base + "/?state=s&code=abc", true, "abc", std::nullopt},
      {base + "//?state=s&code=abc", true, "abc", std::nullopt},
      {"  " + base + "?state=s&code=abc ", true, "abc", std::nullopt},
      {base + "?state=s&code=" + long_tail, false, std::nullopt, std::nullopt},  // 4,097 bytes
      {base + "?state=s&code=" + long_tail.substr(1), true, std::nullopt, std::nullopt},  // code over 512
      {"velganatlas://auth/callback?state=s&code=abc", false, std::nullopt, std::nullopt},
      {"zeduziravar://auth/other?state=s&code=abc", false, std::nullopt, std::nullopt},
      {"zeduziravar://login/callback?state=s&code=abc", false, std::nullopt, std::nullopt},
      {"https://auth/callback?state=s&code=abc", false, std::nullopt, std::nullopt},
      {base + "?code=abc", false, std::nullopt, std::nullopt},
      {base + "?state=s&code=a+b", true, std::nullopt, std::nullopt},
      {base + "?state=s&code=a%2Fb", true, std::nullopt, std::nullopt},
      {base + "?state=s&code=", true, std::nullopt, std::nullopt},
      {base + "?state=s#error=access_denied", true, std::nullopt, "access_denied"},
      {base + "?state=s&error=access%20denied!", true, std::nullopt, "accessdenied"},
      {base + "?state=s&error=%21%21", true, std::nullopt, ""},
      {base + "?state=s&code=abc&error=x", true, "abc", "x"},
  };
  for (const auto& c : cases) {
    auto p = parse_callback_address(c.url);
    // Only the first 80 characters are printed, so the 4 KiB rows stay readable.
    ASSERT_EQ(p.has_value(), c.recognised) << c.url.substr(0, 80);
    if (!p) continue;
    EXPECT_EQ(p->state, "s");
    EXPECT_EQ(p->code, c.code) << c.url;
    EXPECT_EQ(p->error, c.error) << c.url;
  }
}

TEST(FindQueryParam, DecodesNamesAndValues) {
  // The first match wins and empty segments between ampersands are skipped; the second query shows
  // that a plus becomes a space and escapes are decoded.
  EXPECT_EQ(find_query_param("a=1&&b=x+y%21&a=2", "a"), "1");
  EXPECT_EQ(find_query_param("a=1&&b=x+y%21", "b"), "x y!");
  // Names are percent-decoded before comparison, not only values.
  EXPECT_EQ(find_query_param("st%61te=q", "state"), "q");
  // A parameter without an equals sign is present with an empty value.
  EXPECT_EQ(find_query_param("flag", "flag"), "");
  // An escape that does not give valid UTF-8 becomes the replacement sequence shown, while an
  // escape that is malformed stays as literal text.
  EXPECT_EQ(find_query_param("v=%FF%zz", "v"), "\xEF\xBF\xBD%zz");
  // An empty query holds no parameters, so the result is absent rather than empty.
  EXPECT_EQ(find_query_param("", "a"), std::nullopt);
  // Sanitising keeps at most 64 characters and drops the exclamation mark.
  EXPECT_EQ(sanitize_callback_error(std::string(70, 'x') + "!"), std::string(64, 'x'));
}

// The browser's side of a sign-in: open the authorization address the program handed to the
// opener, and take the address the backend redirects to.
std::string play_browser(test::BackendStandIn& backend, const std::string& authorize_url) {
  // Connects to the backend's loopback port over TLS, trusting only the backend's own CA file.
  httplib::SSLClient cli("127.0.0.1", backend.port());
  cli.set_ca_cert_path(backend.ca_file().c_str());
  cli.enable_server_certificate_verification(true);
  // The request path is found by cutting base_url off the front of the authorize address, so that
  // address must begin with it.
  auto res = cli.Get(authorize_url.substr(backend.base_url().size()));
  // Anything but a 302 gives an empty string, which then fails the caller's prefix check.
  if (!res || res->status != 302) return {};
  return res->get_header_value("Location");
}

TEST(BrowserSignIn, ReturnsThroughTheDeepLinkOfASecondLaunch) {
  test::LogCapture log;
  test::acct::AccountWorld w;
  w.backend.add_user("user-2", "d@e.f");
  w.backend.set_browser_user("user-2");
  w.start();

  auto started = w.call("account_login", {{"provider", "discord"}});
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ((*started)["pending_login"], true);
  ASSERT_EQ(w.opener->urls().size(), 1u);
  std::string url = w.opener->urls()[0];
  const std::string prefix = w.backend.base_url() + "/auth/v1/authorize?provider=discord&redirect_to=";
  ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
  std::string rest = url.substr(prefix.size());
  // The redirect_to value is the callback address percent-encoded, with the state as its last
  // query parameter.
  const std::string redirect = "zeduziravar%3A%2F%2Fauth%2Fcallback%3Fstate%3D";
  ASSERT_EQ(rest.rfind(redirect, 0), 0u) << rest;
  // The slices assume a state of 22 characters and a code challenge of 43, so &code_challenge=
  // sits at offset 22 and the method begins at 22 + 16 + 43 = 81.
  std::string state = rest.substr(redirect.size(), 22);
  EXPECT_EQ(rest.substr(redirect.size() + 22, 16), "&code_challenge=");
  EXPECT_EQ(rest.substr(redirect.size() + 22 + 16 + 43), "&code_challenge_method=s256");

  std::string callback = play_browser(w.backend, url);
  ASSERT_EQ(callback.rfind("zeduziravar://auth/callback?state=" + state + "&code=", 0), 0u) << callback;
  // The second launch's arguments are the program name and then the link, as the system passes
  // them.
  on_second_instance(*w.app, {"velgan-atlas", callback}, "/");
  ASSERT_TRUE(w.wait_status([](const AccountStatus& s) { return s.signed_in; }));
  auto status = w.call("account_state");
  EXPECT_EQ(test::acct::dump(status),
            R"({"configured":true,"signed_in":true,"email":"d@e.f","pending_login":false,"login_error":null})");
  // The refresh token the store now holds must be one the backend still accepts.
  EXPECT_TRUE(w.backend.refresh_token_valid(*w.store->value()));

  // The same return once more finds no pending sign-in and changes nothing. The first return's
  // task publishes after the status reads signed in, so wait for its event first.
  for (int i = 0; i < 2000; ++i) {
    // Polls at most 2,000 times at 5 ms, about ten seconds, and carries on either way; the event
    // count taken below then catches a missing or late event.
    auto published = w.account_events();
    if (!published.empty() && published.back()["signed_in"] == true) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  size_t events = w.account_events().size();
  auto again = parse_callback_address(callback);
  ASSERT_TRUE(again);
  // block_on runs the redelivery to completion, so the unchanged event count and the single PKCE
  // exchange below show the first return had already used up the pending sign-in.
  Runtime::shared().block_on(handle_deep_link(*w.app, w.state, callback));
  EXPECT_EQ(w.account_events().size(), events);
  EXPECT_EQ(w.backend.count("/auth/v1/token", "grant_type=pkce"), 1u);

  // Nothing secret reached the log.
  std::string all;
  for (const auto& l : log.lines()) all += l + "\n";
  EXPECT_NE(all.find("INFO hesap: giriş tamamlandı"), std::string::npos) << all;
  // The joined log must contain neither any value the backend lists in secrets_seen nor the
  // sign-in's state.
  for (const auto& secret : w.backend.secrets_seen()) EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  EXPECT_EQ(all.find(state), std::string::npos);
}

TEST(BrowserSignIn, RefusalsStoreNothingAndAFailedBrowserEndsTheSignIn) {
  auto pending = [](test::acct::AccountWorld& w) {
    // The pending sign-in is read under the state's mutex, the same lock the deep-link handling
    // and the commands use.
    std::lock_guard lk(w.state->mu);
    return w.state->pending_login.has_value();
  };
  {
    // A held session: nothing stored, no browser.
    test::acct::AccountWorld w;
    w.start();
    w.sign_in();
    auto r = w.call("account_login", {{"provider", "google"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "already_signed_in");
    EXPECT_FALSE(pending(w));
    // With a session held, the call is refused before any URL goes to the opener.
    EXPECT_TRUE(w.opener->urls().empty());
  }
  {
    // The browser cannot be opened: the sign-in is dropped and the pages are told.
    test::LogCapture log;
    test::acct::AccountWorld w;
    w.start();
    // The opener now reports failure; the URL is still recorded, as the count of one below shows.
    w.opener->ok = false;
    auto r = w.call("account_login", {{"provider", "discord"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "browser_open_failed");
    EXPECT_EQ(w.opener->urls().size(), 1u);
    EXPECT_FALSE(pending(w));
    ASSERT_FALSE(w.account_events().empty());
    // The last published status already shows no pending sign-in, so the pages learn of the
    // failure without calling again.
    EXPECT_EQ(w.account_events().back()["pending_login"], false);
    EXPECT_EQ(log.lines().back(), "WARN hesap: sistem tarayıcısı açılamadı");
  }
}

TEST(BrowserSignIn, CancelDropsThePendingSignInAndKeepsTheLoginError) {
  test::acct::AccountWorld w;
  w.start();
  ASSERT_TRUE(w.call("account_login", {{"provider", "google"}}));
  EXPECT_EQ(w.account_events().back()["pending_login"], true);
  {
    std::lock_guard lk(w.state->mu);
    // The error is set directly, under the lock, to show that cancelling clears only the pending
    // sign-in and keeps the last login error.
    w.state->login_error = "provider_error";
  }
  auto r = w.call("account_cancel_login");
  EXPECT_EQ(test::acct::dump(r),
            R"({"configured":true,"signed_in":false,"email":null,"pending_login":false,"login_error":"provider_error"})");
  {
    std::lock_guard lk(w.state->mu);
    EXPECT_FALSE(w.state->pending_login.has_value());
  }
  // The reply and the published event carry the same status.
  EXPECT_EQ(w.account_events().back().dump(), r->dump());
  // With nothing pending it still answers with the status.
  EXPECT_TRUE(w.call("account_cancel_login"));
}

TEST(AccountPanel, OpensTheSitesAccountPageInTheLanguageAskedFor) {
  struct Case {
    json args;
    std::string url;
  };
  // Only the lower-case languages tr and ru get a path prefix; upper case, en, null or no argument
  // all fall back to the unprefixed account page.
  const Case cases[] = {
      {{{"lang", "tr"}}, "https://site.test/tr/account/"}, {{{"lang", "ru"}}, "https://site.test/ru/account/"},
      {{{"lang", "RU"}}, "https://site.test/account/"},    {{{"lang", "en"}}, "https://site.test/account/"},
      {{{"lang", nullptr}}, "https://site.test/account/"}, {json::object(), "https://site.test/account/"},
  };
  test::acct::AccountWorld w;
  w.start();
  for (const auto& c : cases) {
    auto r = w.call("account_open_panel", c.args);
    // Opening the panel answers with JSON null.
    EXPECT_EQ(test::acct::dump(r), "null") << c.args.dump();
    EXPECT_EQ(w.opener->urls().back(), c.url) << c.args.dump();
  }
  w.opener->ok = false;
  auto r = w.call("account_open_panel", {{"lang", "tr"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "browser_open_failed");
}

TEST(AccountStatusEvents, SentOnlyWhenThePublishedStatusChanges) {
  test::LogCapture log;
  test::acct::AccountWorld w;
  // A separate AppHandle and AccountState are used, with only the world's sink and clock shared,
  // so nothing but publish_account_state produces events here.
  AppHandle app;
  app.set_event_sink(w.sink);
  AccountState state;
  state.clock = w.clock;
  struct Step {
    std::optional<std::string> login_error;
    bool sink_ok;
    size_t events;  // account_changed sent so far
  };
  // Each row sets the login error, the sink's success and the total number of account_changed
  // events expected once that publish has run.
  const Step steps[] = {
      {std::nullopt, true, 1},        // the first publish always sends
      {std::nullopt, true, 1},        // the same status again sends nothing
      {"cancelled", true, 2},         // only the login error changed
      {"cancelled", true, 2},
      {"provider_error", true, 3},
      {"rejected", false, 4},         // a failed emission still counts as published
      {"rejected", true, 4},
      {std::nullopt, true, 5},
  };
  for (const auto& s : steps) {
    {
      std::lock_guard lk(state.mu);
      state.login_error = s.login_error;
    }
    w.sink->ok = s.sink_ok;
    publish_account_state(app, state);
    auto sent = w.sink->named("account_changed");
    ASSERT_EQ(sent.size(), s.events) << s.login_error.value_or("null");
    // The last event sent always carries the login error just set, or null when there is none.
    EXPECT_EQ(json::parse(sent.back().payload)["login_error"], s.login_error ? json(*s.login_error) : json(nullptr));
  }
  // Only the one failed emission is logged.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"WARN olay arayüze gönderilemedi: account_changed"});
}

// Starts a google sign-in in SetUp and keeps its state, so tests can send returns that do or do
// not match; deliver wraps a query in the callback address and runs handle_deep_link to completion
// before returning.
class Callback : public ::testing::Test {
 protected:
  void SetUp() override {
    w.start();
    auto r = w.call("account_login", {{"provider", "google"}});
    ASSERT_TRUE(r) << r.error();
    std::lock_guard lk(w.state->mu);
    // If account_login failed, the ASSERT above ends SetUp before pending_login is read, leaving
    // state empty.
    state = w.state->pending_login->state;
  }
  void deliver(const std::string& query) {
    Runtime::shared().block_on(handle_deep_link(*w.app, w.state, "zeduziravar://auth/callback?" + query));
  }
  bool pending() {
    std::lock_guard lk(w.state->mu);
    return w.state->pending_login.has_value();
  }
  // Reads the login error through build_account_status, the same status the commands return.
  std::optional<std::string> login_error() { return build_account_status(*w.state).login_error; }

  test::acct::AccountWorld w;
  std::string state;
};

TEST_F(Callback, RefusalsAndMismatchesAsTheUserWouldSeeThem) {
  // A code that is not one (it decodes to a blank) and no error: not matched, still pending.
  deliver("state=" + state + "&code=a+b");
  EXPECT_TRUE(pending());
  // Another sign-in's state: not matched.
  deliver("state=other&code=abc");
  EXPECT_TRUE(pending());
  // The provider refused, told in the fragment.
  deliver("state=" + state + "#error=access_denied");
  EXPECT_FALSE(pending());
  // A provider's access_denied is recorded as cancelled.
  EXPECT_EQ(login_error(), "cancelled");
  EXPECT_EQ(w.account_events().back()["login_error"], "cancelled");
}

TEST_F(Callback, AnyOtherErrorIsTheProvidersAndAFailedExchangeKeepsItsCode) {
  deliver("state=" + state + "&error=server_error");
  // Any other error from the provider is recorded as provider_error.
  EXPECT_EQ(login_error(), "provider_error");
  // A new sign-in clears the error; an exchange the backend refuses records "rejected".
  auto r = w.call("account_login", {{"provider", "google"}});
  ASSERT_TRUE(r);
  // Starting a new sign-in clears the previous login error in its reply.
  EXPECT_EQ((*r)["login_error"], nullptr);
  {
    std::lock_guard lk(w.state->mu);
    state = w.state->pending_login->state;
  }
  deliver("state=" + state + "&code=never-issued");
  // The backend never issued this code, so the exchange fails and the sign-in stays signed out
  // with rejected as its error.
  EXPECT_EQ(login_error(), "rejected");
  EXPECT_FALSE(build_account_status(*w.state).signed_in);
}

TEST_F(Callback, ExpiresAfterTenMinutes) {
  // At 599,999 ms the sign-in is still pending; one more millisecond reaches 600,000 ms, ten
  // minutes, and it expires.
  w.clock->advance(599999);
  EXPECT_TRUE(build_account_status(*w.state).pending_login);
  w.clock->advance(1);
  EXPECT_FALSE(build_account_status(*w.state).pending_login);
  // A return for an expired sign-in matches nothing, so it records no error.
  deliver("state=" + state + "&error=access_denied");
  EXPECT_FALSE(pending());
  EXPECT_EQ(login_error(), std::nullopt);
}

TEST(EmailSignIn, SignsInAndTheNextStartResumesWithoutARequest) {
  test::acct::AccountWorld w;
  w.start();
  w.backend.set_email_code("a@b.c", "123456");
  // The e-mail is sent with surrounding spaces; the body below shows it trimmed and the locale not
  // sent.
  auto start = w.call("account_email_start", {{"email", " a@b.c "}, {"locale", "de"}});
  ASSERT_TRUE(start) << start.error();
  EXPECT_EQ(w.backend.requests_to("/auth/v1/otp").back().body, R"({"create_user":true,"email":"a@b.c"})");
  auto r = w.call("account_email_verify", {{"email", "a@b.c"}, {"code", "123456"}});
  EXPECT_EQ(test::acct::dump(r),
            R"({"configured":true,"signed_in":true,"email":"a@b.c","pending_login":false,"login_error":null})");
  EXPECT_EQ(w.account_events().back().dump(), r->dump());

  size_t before = w.backend.requests().size();
  // Starting again reuses the stored session: signed in but with a null e-mail, because start-up
  // sends no request and reads no stored value.
  w.start();
  auto resumed = w.call("account_state");
  EXPECT_EQ(test::acct::dump(resumed),
            R"({"configured":true,"signed_in":true,"email":null,"pending_login":false,"login_error":null})");
  EXPECT_EQ(w.backend.requests().size(), before);
  EXPECT_EQ(w.store->gets, 0) << "start-up only looks for the entry";
}

TEST(EmailSignIn, ArgumentsAndBackendAnswersBecomeCodes) {
  test::acct::AccountWorld w;
  w.start();
  struct Case {
    std::string cmd;
    json args;
    int status;  // scripted backend answer, 0 for none
    std::string code;
  };
  // A status of 0 means the argument check refuses the call before any request. The e-mail needs a
  // dot in its domain. A code must be digits only, and lengths 5 and 11 are refused while 10
  // reaches the backend. Backend answers map to codes: 422 to invalid_email, 403 to rejected, 429
  // to rate_limited, 400 to invalid_code, 201 to invalid_response and 503 to server_error. The
  // provider name is case-sensitive.
  const Case cases[] = {
      {"account_email_start", {{"email", "a@bc"}}, 0, "invalid_email"},
      {"account_email_start", {{"email", "a@b.c"}}, 422, "invalid_email"},
      {"account_email_start", {{"email", "a@b.c"}}, 403, "rejected"},
      {"account_email_start", {{"email", "a@b.c"}}, 429, "rate_limited"},
      {"account_email_verify", {{"email", "a@b.c"}, {"code", "123 456"}}, 0, "invalid_code"},
      {"account_email_verify", {{"email", "a@b.c"}, {"code", "12345"}}, 0, "invalid_code"},
      {"account_email_verify", {{"email", "a@b.c"}, {"code", "12345678901"}}, 0, "invalid_code"},
      {"account_email_verify", {{"email", "a@b.c"}, {"code", "1234567890"}}, 400, "invalid_code"},
      {"account_email_verify", {{"email", "a@b.c"}, {"code", "123456"}}, 201, "invalid_response"},
      {"account_email_verify", {{"email", "a@b.c"}, {"code", "123456"}}, 503, "server_error"},
      {"account_login", {{"provider", "Google"}}, 0, "invalid_provider"},
  };
  for (const auto& c : cases) {
    std::string path = c.cmd == "account_email_start" ? "/auth/v1/otp" : "/auth/v1/verify";
    // Each row with a status scripts that answer for the endpoint its command calls.
    if (c.status) w.backend.script(path, c.status, "{}");
    auto r = w.call(c.cmd, c.args);
    ASSERT_FALSE(r) << c.args.dump();
    EXPECT_EQ(r.error(), c.code) << c.args.dump();
  }
  // A wrongly typed argument is the shell's argument error; nothing runs.
  auto typed = w.call("account_email_start", {{"email", 5}});
  ASSERT_FALSE(typed);
  // A number where a string is expected fails in the shell's argument decoding, with that message,
  // before the command runs.
  EXPECT_NE(typed.error().find("invalid args `email` for command `account_email_start`"), std::string::npos);
}

TEST(SignOut, EndsTheSessionEvenWhenTheServerCannotBeReached) {
  test::LogCapture log;
  test::acct::AccountWorld w;
  w.start();
  w.sign_in();
  w.backend.script("/auth/v1/logout", 503, "");
  auto r = w.call("account_logout");
  EXPECT_EQ((*r)["signed_in"], false);
  // The stored session is removed locally although the server answered 503.
  EXPECT_FALSE(w.store->value());
  EXPECT_EQ(w.account_events().back()["signed_in"], false);
  auto lines = log.lines();
  // The server's failure is logged as information with its code, followed by the sign-out line.
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{"INFO hesap: sunucu oturumu kapatılamadı (server_error)",
                                      "INFO hesap: çıkış yapıldı"}));
  // Signed in again later, the program can still end the server's session itself.
  w.sign_in();
  auto again = w.call("account_logout");
  // Two logout requests: the earlier call sent one even though it failed, and this one reaches the
  // server too.
  EXPECT_EQ(w.backend.count("/auth/v1/logout"), 2u);
}

TEST(Unconfigured, EveryAccountCommandSaysSoAndNothingIsSent) {
  test::LogCapture log;
  test::acct::AccountWorld w;
  auto in = w.inputs();
  // The same backend address with an http scheme fails the settings check, so the account features
  // start unconfigured.
  in.backend_url = "http://" + w.backend.base_url().substr(8);
  // The world is not started here, so the deep-link registry it would provide is added by hand
  // before init_account.
  w.app->registry().manage(std::make_shared<DeepLinks>(std::vector<std::string>{"zeduziravar"}));
  w.state = init_account(*w.app, in);
  EXPECT_EQ(test::acct::dump(w.call("account_state")),
            R"({"configured":false,"signed_in":false,"email":null,"pending_login":false,"login_error":null})");
  test::TempDir dir;
  const json args = {{"provider", "x"},     {"email", "a@b.c"},         {"code", "123456"},
                     {"confirm", "DELETE"}, {"path", (dir / "account.json").string()}};
  // Every account command but account_state and the two that open pages is called with arguments
  // covering all of them.
  for (const char* cmd : {"account_login", "account_email_start", "account_email_verify", "account_logout",
                          "account_delete_cancel", "account_reauth_start", "account_reauth_verify",
                          "account_delete", "account_profile", "account_export"}) {
    auto r = w.call(cmd, args);
    ASSERT_FALSE(r) << cmd;
    EXPECT_EQ(r.error(), "backend_unconfigured") << cmd;
  }
  EXPECT_TRUE(w.backend.requests().empty());
  EXPECT_TRUE(w.opener->urls().empty());
  EXPECT_FALSE(fs::exists(dir / "account.json"));
  // Not even a read of the stored session happens.
  EXPECT_EQ(w.store->gets, 0);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"ERROR hesap: arka uç yapılandırması geçersiz (adres https ve "
                                                   "anahtar gerekli); hesap özellikleri kapalı"}));
}

TEST(AccountClient, FollowsNoRedirect) {
  // A server that sends every request on to the stand-in: the code and the address must not
  // travel there.
  test::acct::AccountWorld w;
  test::TestHttpsServer redirector;
  // Answers every POST with a 307 to the same target on the backend, so following it would hand
  // the backend the code.
  redirector.server().Post(R"(/.*)", [&](const httplib::Request& q, httplib::Response& r) {
    r.status = 307;
    r.set_header("Location", w.backend.base_url() + q.target);
  });
  redirector.start();
  auto in = w.inputs();
  in.backend_url = redirector.url("");
  w.state = init_account(*w.app, in);
  w.backend.set_email_code("a@b.c", "123456");
  // The client does not follow the redirect, so the 307 is an invalid_response and the backend
  // records no request.
  EXPECT_EQ(w.call("account_email_verify", {{"email", "a@b.c"}, {"code", "123456"}}).error(), "invalid_response");
  EXPECT_TRUE(w.backend.requests().empty());
  // The client goes first, so the redirector does not wait out its kept-alive connection.
  w.state.reset();
  // The application is replaced as well, dropping everything registered with it before the
  // redirector is destroyed.
  w.app = std::make_unique<AppHandle>();
}

TEST(BackendSettings, AddressAndKeyChecks) {
  struct Case {
    std::string url, key;
    std::optional<std::string> base;
  };
  // Trailing slashes are stripped and both values trimmed; a query or fragment marker (even an
  // empty one), user information, http, a missing double slash, a missing host or scheme, a blank
  // key and an empty address are all refused.
  const Case cases[] = {
      {"https://x.test///", "k", "https://x.test"},
      {"  https://x.test/base/  ", " k ", "https://x.test/base"},
      {"https://x.test?", "k", std::nullopt},
      {"https://x.test#", "k", std::nullopt},
      {"https://x.test/?a=1", "k", std::nullopt},
      {"https://u@x.test", "k", std::nullopt},
      {"http://x.test", "k", std::nullopt},
      {"https:x.test", "k", std::nullopt},
      {"https://", "k", std::nullopt},
      {"x.test", "k", std::nullopt},
      {"https://x.test", "   ", std::nullopt},
      {"", "k", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = check_backend_settings(c.url, c.key);
    EXPECT_EQ(r ? std::optional<std::string>(r->base_url) : std::nullopt, c.base) << c.url << "|" << c.key;
    if (r) {
      // The key is trimmed as the address is.
      EXPECT_EQ(r->publishable_key, "k");
    }
  }
}

}  // namespace
}  // namespace va::account
