#include "account/service.hpp"

#include <curl/curl.h>

#include "account/activity.hpp"
#include "account/background.hpp"
#include "account/callback.hpp"
#include "build_settings.hpp"
#include "http/fetch.hpp"
#include "lib/app.hpp"
#include "lib/deep_link.hpp"
#include "lib/log.hpp"
#include "lib/runtime.hpp"

namespace va::account {

namespace {

std::string trim_ascii(std::string_view s) {
  size_t b = s.find_first_not_of(" \t\n\v\f\r");
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(" \t\n\v\f\r");
  return std::string(s.substr(b, e - b + 1));
}

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

bool has_part(CURLU* u, CURLUPart part) {
  char* raw = nullptr;
  CURLUcode rc = curl_url_get(u, part, &raw, 0);
  bool present = rc == CURLUE_OK && raw && *raw;
  if (raw) curl_free(raw);
  return present;
}

std::string lower(std::string s) {
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

std::optional<BackendAddress> check_backend_settings(std::string_view url_in, std::string_view key_in) {
  std::string url = trim_ascii(url_in);
  std::string key = trim_ascii(key_in);
  if (key.empty() || url.empty()) return std::nullopt;
  // A query or a fragment, even an empty one, is refused; the parser below would drop an empty
  // one silently, and outside them neither character can appear in an address.
  if (url.find('?') != std::string::npos || url.find('#') != std::string::npos) return std::nullopt;
  std::unique_ptr<CURLU, UrlFree> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  char* raw = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK || !raw) return std::nullopt;
  std::string scheme = lower(raw);
  curl_free(raw);
  if (scheme != "https") return std::nullopt;
  // The address must be written with its "//" authority, not as "https:host".
  if (lower(url.substr(0, 8)) != "https://") return std::nullopt;
  if (!has_part(u.get(), CURLUPART_HOST)) return std::nullopt;
  if (has_part(u.get(), CURLUPART_USER)) return std::nullopt;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return BackendAddress{url, key};
}

AccountInputs build_account_inputs() {
  AccountInputs in;
  in.backend_url = build::backend_url;
  in.backend_key = build::backend_key;
  in.site_url = build::site_url;
  return in;
}

std::shared_ptr<AccountState> init_account(AppHandle& app, const AccountInputs& inputs) {
  // 1. The user agent of every account request.
  std::string user_agent = std::string("ZeduziRavar/") + build::version + " (+" + inputs.site_url + ")";

  // 2. The backend's address and key.
  auto address = check_backend_settings(inputs.backend_url, inputs.backend_key);
  if (!address) {
    log_error("hesap: arka uç yapılandırması geçersiz (adres https ve anahtar gerekli); hesap özellikleri kapalı");
  }

  // 3. The account's own client. It follows no redirect: a redirected request would carry a
  // token, a code or a proof-key verifier to another address.
  // Without a backend there is nothing to send, so none is built.
  std::shared_ptr<HttpClient> client;
  if (address) {
    HttpClientOptions options;
    options.user_agent = user_agent;
    options.ca_file = inputs.ca_file;
    options.follow_redirects = false;
    client = make_http_client(std::move(options));
    if (!client) log_error("HTTP istemcisi kurulamadı; ağdan veri alınamayacak");
  }

  // 4. The activity queue, configured or not, so the live state can always queue its events; it is
  // the live state's activity feed as well.
  auto activity = std::make_shared<ActivityQueue>();
  if (app.registry().manage(activity)) app.registry().manage(std::static_pointer_cast<ActivityFeed>(activity));

  auto state = std::make_shared<AccountState>();
  state->clock = inputs.clock ? inputs.clock : system_clock_ref();
  state->credentials = inputs.credentials ? inputs.credentials : installed_secret_store();
  state->site_url = inputs.site_url;

  // 5. The stored sign-in: only looked for, never read here, so start-up never waits for the
  // desktop to unlock its store; the first token refresh reads it.
  if (address) {
    state->backend = BackendConfig{address->base_url, address->publishable_key, user_agent,
                                   std::make_shared<HttpFetcher>(std::move(client))};
    auto present = state->credentials->secret_exists(kRefreshTokenEntry);
    if (!present) log_warn("hesap: anahtar deposu okunamadı (" + present.error() + ")");
    state->signed_in = present && *present;
  }

  // 6. The one shared account state.
  app.registry().manage(state);

  // 7. Without a backend there is nothing to listen for.
  if (!state->backend) return state;

  // 8 and 9. Sign-in deep links, now and those the process was started with.
  if (auto links = app.registry().try_get<DeepLinks>()) {
    AppHandle* app_ptr = &app;
    links->listen([app_ptr, state](const nlohmann::json& urls) { on_deep_link_event(*app_ptr, state, urls); });
    for (auto& url : links->started_with()) {
      Runtime::shared().spawn("hesap derin bağlantı", handle_deep_link(app, state, url));
    }
  }

  // 10. The background task; nobody waits for it.
  if (inputs.start_background) Runtime::shared().spawn("hesap arka plan", run_account_background(app, state));
  return state;
}

}  // namespace va::account
