#include "shell/gtk_shell_impl.hpp"

namespace va::shell {

bool is_app_uri(const std::string& uri) {
  const std::string origin = kAppOrigin;
  if (uri.compare(0, origin.size(), origin) != 0) return false;
  return uri.size() == origin.size() || uri[origin.size()] == '/' || uri[origin.size()] == '?' ||
         uri[origin.size()] == '#';
}

// ---------------------------------------------------------------------------------------------
// Built-in file scheme.

void GtkShell::serve_scheme(WebKitURISchemeRequest* request) {
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  auto not_found = [&] {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
  };
  // Only the app origin is served; any other host of the scheme has nothing.
  if (!is_app_uri(uri) || !ctx_ || !ctx_->assets) return not_found();
  std::string path = uri.substr(std::string(kAppOrigin).size());
  auto key = resolve_request_path(*ctx_->assets, path);
  if (!key) return not_found();
  auto body = ctx_->assets->get(*key);
  if (!body) return not_found();
  std::string type = media_type(*key, *body);
  GBytes* bytes = g_bytes_new(body->data(), body->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  webkit_uri_scheme_response_set_status(resp, 200, "OK");
  std::string content_type = type;
  if (type.rfind("text/", 0) == 0 || type == "application/json" || type == "image/svg+xml") content_type += "; charset=utf-8";
  webkit_uri_scheme_response_set_content_type(resp, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  if (key->size() > 5 && key->compare(key->size() - 5, 5, ".html") == 0) {
    std::string policy = page_policy(ctx_->csp, ctx_->assets->policy_hashes(*key));
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(resp, headers);  // takes ownership of the headers
  webkit_uri_scheme_request_finish_with_response(request, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkShell::setup_web_context() {
  // The pages' storage (local storage shared by every window of the origin) and the engine's
  // cache live under the program's identifier, beside its other files.
  WebKitWebsiteDataManager* data = nullptr;
  if (app_.paths().app_data_dir) {
    std::string base = (*app_.paths().app_data_dir / "webview").string();
    std::string cache = (std::filesystem::path(g_get_user_cache_dir()) / ctx_->identifier / "webview").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(),
                                           nullptr);
  }
  web_context_ = data ? webkit_web_context_new_with_website_data_manager(data) : webkit_web_context_new();
  if (data) g_object_unref(data);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(
      web_context_, kAppScheme,
      [](WebKitURISchemeRequest* req, gpointer self) { static_cast<GtkShell*>(self)->serve_scheme(req); }, this,
      nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(web_context_);
  webkit_security_manager_register_uri_scheme_as_secure(sec, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kAppScheme);

  web_settings_ = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(web_settings_, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(web_settings_, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(web_settings_, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(web_settings_, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(web_settings_, FALSE);
  // Keep keyboard zoom off, like the configuration says; Ctrl and the wheel do nothing either.
  webkit_settings_set_zoom_text_only(web_settings_, FALSE);
}

// ---------------------------------------------------------------------------------------------
// Navigation policy.

gboolean GtkShell::on_decide_policy(Window*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* nav = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* req = webkit_navigation_action_get_request(nav);
  std::string uri = req ? webkit_uri_request_get_uri(req) : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Nothing else ever loads in a window: not a remote page, not a dropped file, not a new window.
  // A link the user clicked to a secure web address opens in the system browser instead.
  bool user_click = webkit_navigation_action_is_user_gesture(nav) ||
                    webkit_navigation_action_get_navigation_type(nav) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (user_click && uri.rfind("https://", 0) == 0 && platform::is_web_address(uri)) {
    if (auto* opener = app_.opener()) opener->open_url(uri);
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

}  // namespace va::shell
