/*
 * Builds one GTK window hosting a WebKit view per WindowSpec and tears its record down when GTK
 * destroys the window. create_window_now sets up a content manager whose script-message handler,
 * injected scripts and view and window signals all call back into GtkShell through a raw Window
 * pointer. It then loads the page from the app origin and files the record under its label in
 * windows_ and labels_. on_window_destroyed removes both entries and fires the Destroyed
 * listeners, and on_load_changed runs the ready hooks on a window's first finished load.
 */
#include "shell/gtk_shell_impl.hpp"

namespace va::shell {

// ---------------------------------------------------------------------------------------------
// Windows.

bool GtkShell::create_window_now(const WindowSpec& spec) {
  // A label already in use is refused before anything is allocated, so labels stay unique keys of
  // windows_ and labels_.
  if (windows_.count(spec.label)) return false;
  auto w = std::make_unique<Window>();
  w->label = spec.label;
  w->shell = this;
  w->window_id = spec.window_id;
  w->on_event = spec.on_event;

  w->ucm = webkit_user_content_manager_new();
  // Page messages arrive only through the bridge world registered here under kMessageHandler; the
  // detailed signal name below must use the same handler name, or the callback never fires.
  webkit_user_content_manager_register_script_message_handler_with_reply(w->ucm, kMessageHandler, kBridgeWorld);
  std::string signal = std::string("script-message-with-reply-received::") + kMessageHandler;
  g_signal_connect(w->ucm, signal.c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) -> gboolean {
                     auto* win = static_cast<Window*>(data);
                     win->shell->on_script_message(win, value, reply);
                     // Returning TRUE tells WebKit that this handler takes charge of answering the
                     // message through reply.
                     return TRUE;
                   }),
                   w.get());
  // The marker script runs in the page's own world and the bridge script in kBridgeWorld. Both are
  // injected at document start in the top frame only, so they are in place before any page script
  // runs, and both are released once the content manager holds them.
  WebKitUserScript* marker = webkit_user_script_new(kMarkerScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  WebKitUserScript* bridge =
      webkit_user_script_new_for_world(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(w->ucm, marker);
  webkit_user_content_manager_add_script(w->ucm, bridge);
  webkit_user_script_unref(marker);
  webkit_user_script_unref(bridge);

  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                         w->ucm, "settings", web_settings_, nullptr));
  g_object_unref(w->ucm);  // the view keeps it

  // Under a GtkApplication the window belongs to the application; without one a plain toplevel is
  // made.
  w->window = gapp_ ? gtk_application_window_new(gapp_) : gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(w->window);
  gtk_window_set_title(gw, spec.title.c_str());
  gtk_window_set_default_size(gw, spec.width, spec.height);
  gtk_window_set_resizable(gw, spec.resizable);
  gtk_window_set_decorated(gw, spec.decorations);
  gtk_window_set_keep_above(gw, spec.always_on_top);
  gtk_window_set_skip_taskbar_hint(gw, spec.skip_taskbar);
  gtk_window_set_accept_focus(gw, spec.focus);
  gtk_window_set_focus_on_map(gw, spec.focus_on_map);
  gtk_window_set_skip_pager_hint(gw, spec.skip_pager);
  if (!spec.decorations) gtk_window_set_deletable(gw, FALSE);
  // A fixed-size window pins the view's size request to the spec size, so the window cannot shrink
  // below it.
  if (!spec.resizable) gtk_widget_set_size_request(GTK_WIDGET(w->view), spec.width, spec.height);
  // The position is applied only when both coordinates are given; otherwise the window manager
  // places the window.
  if (spec.x && spec.y) gtk_window_move(gw, *spec.x, *spec.y);
  gtk_window_set_role(gw, spec.label.c_str());
  if (ctx_ && ctx_->default_icon) {
    const auto& icon = *ctx_->default_icon;
    // The icon is wrapped as 8-bit RGBA at 4 bytes per pixel, so a 32x32 icon has a row stride of
    // 128 bytes.
    GdkPixbuf* pb = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                             icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(gw, pb);
    g_object_unref(pb);
  }
  // Transparency needs an RGBA visual when the screen offers one, an app-paintable window and a
  // fully clear web view background.
  if (spec.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(w->window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(w->window, visual);
    gtk_widget_set_app_paintable(w->window, TRUE);
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));

  // Every handler gets this raw pointer; it stays valid because windows_ owns the Window until
  // on_window_destroyed extracts it.
  Window* raw = w.get();
  g_signal_connect(w->view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType t, gpointer data) {
                     auto* win = static_cast<Window*>(data);
                     return win->shell->on_decide_policy(win, d, t);
                   }),
                   raw);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer data) {
                     auto* win = static_cast<Window*>(data);
                     win->shell->on_load_changed(win, e);
                   }),
                   raw);
  // When the web process dies the view is reloaded; this handler needs no Window, so none is
  // passed.
  g_signal_connect(w->view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer) {
                     log_error("sayfa süreci sonlandı; sayfa yeniden yükleniyor");
                     webkit_web_view_reload(v);
                   }),
                   nullptr);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* win = static_cast<Window*>(data);
                     win->shell->window_event(win, WindowEvent::CloseRequested);
                     // Returning FALSE lets GTK go on with its default handling, which destroys
                     // the window after CloseRequested is sent, and destroy then reaches
                     // on_window_destroyed.
                     return FALSE;
                   }),
                   raw);
  g_signal_connect(w->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* win = static_cast<Window*>(data);
                     win->shell->on_window_destroyed(win);
                   }),
                   raw);
  // Every configure event is reported as both Moved and Resized, to the shell and to the window's
  // own listener, without checking which of the two changed.
  g_signal_connect(w->window, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* win = static_cast<Window*>(data);
                     win->shell->window_event(win, WindowEvent::Moved);
                     win->shell->window_event(win, WindowEvent::Resized);
                     if (win->on_event) {
                       win->on_event(win->window_id, WindowEvent::Moved);
                       win->on_event(win->window_id, WindowEvent::Resized);
                     }
                     return FALSE;
                   }),
                   raw);
  g_signal_connect(w->window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* win = static_cast<Window*>(data);
                     win->shell->window_event(win, WindowEvent::Focused);
                     return FALSE;
                   }),
                   raw);
  // A window manager that frames windows copies a client's input shape to the frame only when it
  // hears the shape change after it took the window over; a shape set before that (or before an
  // earlier unmap) would leave the frame catching every click. Each map sets it once more.
  g_signal_connect(w->window, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* win = static_cast<Window*>(data);
                     if (win->ignore_cursor) {
                       // The shape is cleared first so that the reapplied shape reaches the window
                       // as a change.
                       gtk_widget_input_shape_combine_region(win->window, nullptr);
                       GtkShell::apply_input_shape(*win);
                     }
                     return FALSE;
                   }),
                   raw);
  g_signal_connect(w->window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* win = static_cast<Window*>(data);
                     win->shell->window_event(win, WindowEvent::Unfocused);
                     return FALSE;
                   }),
                   raw);

  // The page path is made absolute and appended to kAppOrigin: an empty page loads /index.html,
  // and "settings.html" becomes "/settings.html".
  std::string page = spec.page.empty() ? "/index.html" : spec.page;
  if (page[0] != '/') page = "/" + page;
  webkit_web_view_load_uri(w->view, (std::string(kAppOrigin) + page).c_str());
  // A hidden window still shows its view, so a later show of the window alone displays the page.
  if (spec.visible) gtk_widget_show_all(w->window);
  else gtk_widget_show(GTK_WIDGET(w->view));
  {
    // labels_ is guarded by labels_mu_ and is filled before windows_ takes ownership of the
    // record.
    std::lock_guard lk(labels_mu_);
    labels_.insert(spec.label);
  }
  trace("window " + spec.label + " created");
  windows_[spec.label] = std::move(w);
  return true;
}

void GtkShell::on_window_destroyed(Window* w) {
  std::string label = w->label;
  {
    std::lock_guard lk(labels_mu_);
    labels_.erase(label);
  }
  trace("window " + label + " destroyed");
  // Extracting the node takes the Window out of windows_ but keeps it alive in node for the
  // listeners below.
  auto node = windows_.extract(label);
  if (w->on_event) w->on_event(w->window_id, WindowEvent::Destroyed);
  window_event(w, WindowEvent::Destroyed);
  // The Window record stays alive until the listener has run; the process may end inside it.
}

void GtkShell::on_load_changed(Window* w, WebKitLoadEvent event) {
  // Only finished loads matter; each one is traced with the milliseconds since t0_ and the current
  // URI.
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0_).count();
  const char* uri = webkit_web_view_get_uri(w->view);
  trace("window " + w->label + " load-finished " + std::to_string(ms) + "ms " + (uri ? uri : ""));
  // ready is set on the first finished load, so the ready hooks run once per window even when the
  // page reloads after its web process dies.
  if (w->ready) return;
  w->ready = true;
  for (const auto& hook : ready_hooks_) hook(app_, w->label);
}

}  // namespace va::shell
