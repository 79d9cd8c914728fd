#pragma once
// A stand-in for the hosted account backend on a real HTTPS server on 127.0.0.1: the
// authentication endpoints (authorize with a proof key, token with the grants "pkce" and
// "refresh_token", e-mailed codes, sign-out) and the server functions, with real token rules:
// refresh tokens rotate and a spent one is refused with 400, access tokens are checked on every
// server function, the proof-key verifier must hash to the challenge. Every request is recorded.
// A reply can be scripted per path to play a failing or odd backend. The account's own server
// functions keep a little state: me-dashboard answers the dashboard set by the test, me-profile
// with {"achievements_seen": true} marks its achievements seen, events-ingest keeps the events it
// received, and account-export answers a schema-1 document holding them.
#include <sodium.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/https_server.hpp"

namespace va::test {

struct RecordedRequest {
  std::string method;
  std::string path;  // without the query
  std::string query;
  std::string body;
  std::map<std::string, std::string> headers;  // lower-case names
};

class BackendStandIn {
 public:
  static constexpr const char* kKey = "publishable-test-key";

  struct User {
    std::string id;
    std::string email;
  };

  BackendStandIn() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    auto& s = server_.server();
    s.Get("/auth/v1/authorize", [this](const httplib::Request& q, httplib::Response& r) { authorize(q, r); });
    s.Post(R"(/.*)", [this](const httplib::Request& q, httplib::Response& r) { post(q, r); });
    server_.start();
  }
  ~BackendStandIn() {
    hold_token_replies(false);
    server_.stop();
  }

  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(server_.port()); }
  std::string ca_file() const { return server_.ca_file(); }
  int port() const { return server_.port(); }

  // ---- set-up -------------------------------------------------------------------------------
  void add_user(const std::string& id, const std::string& email) {
    std::lock_guard lk(mu_);
    users_[id] = User{id, email};
  }
  // The one-time code the e-mail check accepts for an address; the reply is for the user of that
  // address, or for `as_user` when given.
  void set_email_code(const std::string& email, const std::string& code, const std::string& as_user = "") {
    std::lock_guard lk(mu_);
    email_codes_[email] = code;
    email_code_user_[email] = as_user;
  }
  // The user the authorization page signs in (the "browser" side of a browser sign-in).
  void set_browser_user(const std::string& id) {
    std::lock_guard lk(mu_);
    browser_user_ = id;
  }
  // A refresh token as an earlier run would have stored it.
  std::string issue_refresh_token(const std::string& user_id) {
    std::lock_guard lk(mu_);
    std::string t = "rt-" + std::to_string(++counter_);
    refresh_tokens_[t] = user_id;
    return t;
  }
  void set_expires_in(int64_t s) {
    std::lock_guard lk(mu_);
    expires_in_ = s;
  }
  // The next request to `path` is answered with this status and body instead of the normal
  // rules (several calls queue several replies); on endpoints that need an access token, only once
  // the token was accepted.
  void script(const std::string& path, int status, std::string body,
              std::map<std::string, std::string> headers = {}) {
    std::lock_guard lk(mu_);
    scripted_[path].push_back(Scripted{status, std::move(body), std::move(headers)});
  }
  // The reply of a server function while nothing is scripted for it.
  void set_function_reply(const std::string& name, nlohmann::json reply) {
    std::lock_guard lk(mu_);
    function_replies_[name] = std::move(reply);
  }
  // The me-dashboard document; its achievements become seen when me-profile marks them.
  void set_dashboard(nlohmann::json doc) {
    std::lock_guard lk(mu_);
    dashboard_ = std::move(doc);
  }
  // Every access token issued so far is refused from now on.
  void revoke_access_tokens() {
    std::lock_guard lk(mu_);
    access_tokens_.clear();
  }
  // Holds every token reply back until release(), so callers can pile up behind one refresh.
  void hold_token_replies(bool on) {
    std::lock_guard lk(mu_);
    hold_ = on;
    cv_.notify_all();
  }

  // ---- what happened --------------------------------------------------------------------------
  std::vector<RecordedRequest> requests() const {
    std::lock_guard lk(mu_);
    return requests_;
  }
  size_t count(const std::string& path, const std::string& query_part = "") const {
    std::lock_guard lk(mu_);
    size_t n = 0;
    for (const auto& r : requests_) {
      if (r.path == path && r.query.find(query_part) != std::string::npos) ++n;
    }
    return n;
  }
  std::vector<RecordedRequest> requests_to(const std::string& path) const {
    std::lock_guard lk(mu_);
    std::vector<RecordedRequest> out;
    for (const auto& r : requests_) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }
  // The events events-ingest accepted, in the order received.
  std::vector<nlohmann::json> ingested() const {
    std::lock_guard lk(mu_);
    return ingested_;
  }
  bool refresh_token_valid(const std::string& t) const {
    std::lock_guard lk(mu_);
    return refresh_tokens_.count(t) > 0;
  }
  // Every token, code and verifier the stand-in handed out or received, to check that none of
  // them reaches a log.
  std::vector<std::string> secrets_seen() const {
    std::lock_guard lk(mu_);
    return secrets_;
  }

 private:
  struct Scripted {
    int status;
    std::string body;
    std::map<std::string, std::string> headers;
  };
  struct AuthCode {
    std::string challenge;
    std::string user_id;
  };

  static std::string b64url(const unsigned char* bytes, size_t n) {
    std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes, n, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(out.find('\0'));
    return out;
  }

  static void reply_json(httplib::Response& r, int status, const nlohmann::json& body) {
    r.status = status;
    r.set_content(body.dump(), "application/json");
  }

  RecordedRequest record(const httplib::Request& q) {
    RecordedRequest rec;
    rec.method = q.method;
    rec.path = q.path;
    auto qm = q.target.find('?');
    if (qm != std::string::npos) rec.query = q.target.substr(qm + 1);
    rec.body = q.body;
    for (const auto& [k, v] : q.headers) {
      std::string lk = k;
      for (auto& c : lk) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      rec.headers[lk] = v;
    }
    requests_.push_back(rec);
    return rec;
  }

  // A new token pair for the user; the reply body of a successful token call.
  nlohmann::json issue_tokens(const std::string& user_id) {
    std::string at = "at-" + std::to_string(++counter_) + "-" + user_id;
    std::string rt = "rt-" + std::to_string(++counter_);
    access_tokens_[at] = user_id;
    refresh_tokens_[rt] = user_id;
    secrets_.push_back(at);
    secrets_.push_back(rt);
    nlohmann::json user = {{"id", user_id}};
    auto u = users_.find(user_id);
    if (u != users_.end()) user["email"] = u->second.email;
    return {{"access_token", at}, {"token_type", "bearer"}, {"expires_in", expires_in_}, {"refresh_token", rt},
            {"user", user}};
  }

  void authorize(const httplib::Request& q, httplib::Response& r) {
    std::lock_guard lk(mu_);
    record(q);
    std::string redirect = q.get_param_value("redirect_to");
    std::string challenge = q.get_param_value("code_challenge");
    if (redirect.empty() || challenge.size() != 43 || q.get_param_value("code_challenge_method") != "s256") {
      r.status = 400;
      return;
    }
    std::string code = "code-" + std::to_string(++counter_);
    auth_codes_[code] = AuthCode{challenge, browser_user_};
    secrets_.push_back(code);
    r.status = 302;
    r.set_header("Location", redirect + (redirect.find('?') == std::string::npos ? "?" : "&") + "code=" + code);
  }

  void post(const httplib::Request& q, httplib::Response& r) {
    std::unique_lock lk(mu_);
    RecordedRequest rec = record(q);
    if (rec.headers["apikey"] != kKey) return reply_json(r, 401, {{"message", "no api key"}});
    const bool open_endpoint = rec.path == "/auth/v1/token" || rec.path == "/auth/v1/otp" || rec.path == "/auth/v1/verify";
    if (open_endpoint && play_script(rec.path, r)) return;
    auto body = nlohmann::json::parse(q.body, nullptr, false);
    if (rec.path == "/auth/v1/token") {
      cv_.wait(lk, [this] { return !hold_; });
      return token(q.get_param_value("grant_type"), body, r);
    }
    if (rec.path == "/auth/v1/otp") return reply_json(r, 200, nlohmann::json::object());
    if (rec.path == "/auth/v1/verify") {
      std::string email = body.value("email", "");
      std::string code = body.value("token", "");
      auto it = email_codes_.find(email);
      if (it == email_codes_.end() || it->second != code || body.value("type", "") != "email") {
        return reply_json(r, 400, {{"error", "invalid_grant"}});
      }
      secrets_.push_back(code);
      if (!email_code_user_[email].empty()) return reply_json(r, 200, issue_tokens(email_code_user_[email]));
      for (const auto& [id, u] : users_) {
        if (u.email == email) return reply_json(r, 200, issue_tokens(id));
      }
      return reply_json(r, 400, {{"error", "user_not_found"}});
    }
    // Everything else needs a valid access token.
    std::string auth = rec.headers["authorization"];
    std::string bearer = auth.rfind("Bearer ", 0) == 0 ? auth.substr(7) : "";
    auto holder = access_tokens_.find(bearer);
    if (holder == access_tokens_.end()) {
      return reply_json(r, 401, {{"error", {{"code", "unauthorized"}, {"message", "invalid token"}}}});
    }
    // A scripted answer of an endpoint that needs a token comes after the token was accepted.
    if (play_script(rec.path, r)) return;
    if (rec.path == "/auth/v1/logout") {
      access_tokens_.erase(holder);
      r.status = 204;
      return;
    }
    const std::string prefix = "/functions/v1/";
    if (rec.path.rfind(prefix, 0) == 0) {
      std::string name = rec.path.substr(prefix.size());
      auto reply = function_replies_.find(name);
      if (reply != function_replies_.end()) return reply_json(r, 200, reply->second);
      if (name == "account-delete") return reply_json(r, 200, {{"status", "deleted"}});
      if (name == "account-delete-cancel") return reply_json(r, 200, {{"ok", true}});
      if (name == "me-dashboard") return reply_json(r, 200, dashboard_);
      if (name == "me-profile") {
        if (body.is_object() && body.value("achievements_seen", false) && dashboard_.contains("achievements")) {
          for (auto& a : dashboard_["achievements"]) {
            if (a.is_object()) a["seen"] = true;
          }
        }
        return reply_json(r, 200, {{"ok", true}});
      }
      if (name == "events-ingest") {
        if (!body.is_object() || !body.contains("events") || !body["events"].is_array()) {
          return reply_json(r, 400, {{"error", {{"code", "invalid_body"}}}});
        }
        for (const auto& e : body["events"]) ingested_.push_back(e);
        return reply_json(r, 200, {{"accepted", body["events"].size()}});
      }
      if (name == "account-export") {
        nlohmann::json user = {{"id", holder->second}};
        if (auto u = users_.find(holder->second); u != users_.end()) user["email"] = u->second.email;
        return reply_json(r, 200, {{"schema_version", 1}, {"user", user}, {"events", ingested_}});
      }
    }
    reply_json(r, 404, {{"error", {{"code", "not_found"}}}});
  }

  bool play_script(const std::string& path, httplib::Response& r) {
    auto scripted = scripted_.find(path);
    if (scripted == scripted_.end() || scripted->second.empty()) return false;
    Scripted s = scripted->second.front();
    scripted->second.pop_front();
    r.status = s.status;
    for (const auto& [k, v] : s.headers) r.set_header(k, v);
    if (!s.body.empty()) r.set_content(s.body, "application/json");
    return true;
  }

  void token(const std::string& grant, const nlohmann::json& body, httplib::Response& r) {
    if (!body.is_object()) return reply_json(r, 400, {{"error", "invalid_request"}});
    if (grant == "refresh_token") {
      std::string t = body.value("refresh_token", "");
      auto it = refresh_tokens_.find(t);
      // Rotation: a refresh token is good for one refresh only.
      if (it == refresh_tokens_.end()) return reply_json(r, 400, {{"error", "invalid_grant"}});
      std::string user = it->second;
      refresh_tokens_.erase(it);
      return reply_json(r, 200, issue_tokens(user));
    }
    if (grant == "pkce") {
      std::string code = body.value("auth_code", "");
      std::string verifier = body.value("code_verifier", "");
      auto it = auth_codes_.find(code);
      if (it == auth_codes_.end()) return reply_json(r, 400, {{"error", "invalid_grant"}});
      AuthCode ac = it->second;
      auth_codes_.erase(it);
      secrets_.push_back(verifier);
      unsigned char digest[crypto_hash_sha256_BYTES];
      crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
      if (b64url(digest, sizeof digest) != ac.challenge) return reply_json(r, 400, {{"error", "bad_verifier"}});
      return reply_json(r, 200, issue_tokens(ac.user_id));
    }
    reply_json(r, 400, {{"error", "unsupported_grant_type"}});
  }

  TestHttpsServer server_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool hold_ = false;
  int counter_ = 0;
  int64_t expires_in_ = 3600;
  std::string browser_user_ = "user-1";
  std::map<std::string, User> users_;
  std::map<std::string, std::string> email_codes_;
  std::map<std::string, std::string> email_code_user_;
  std::map<std::string, std::string> access_tokens_;   // token -> user id
  std::map<std::string, std::string> refresh_tokens_;  // token -> user id
  std::map<std::string, AuthCode> auth_codes_;
  std::map<std::string, std::deque<Scripted>> scripted_;
  std::map<std::string, nlohmann::json> function_replies_;
  nlohmann::json dashboard_ = nlohmann::json::object();
  std::vector<nlohmann::json> ingested_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::string> secrets_;
};

}  // namespace va::test
