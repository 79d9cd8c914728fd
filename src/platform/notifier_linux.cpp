/*
 * Builds a GNotification from a title and an optional, escaped body, then hands it with a
 * reference to the application to the default main context, where send_on_main sends and frees it.
 * The notifier keeps its own reference to a given application, or otherwise looks up the default
 * one at each show. It refuses when that application is missing, unregistered or remote.
 */
#include <gio/gio.h>

#include <atomic>

#include "platform/notifier.hpp"

namespace va::platform {

namespace {

// Owns one reference to app and notification until send_on_main releases both and deletes it.
struct Pending {
  GApplication* app;
  GNotification* notification;
  std::string id;
};

gboolean send_on_main(gpointer data) {
  auto* p = static_cast<Pending*>(data);
  g_application_send_notification(p->app, p->id.c_str(), p->notification);
  g_object_unref(p->notification);
  g_object_unref(p->app);
  delete p;
  return G_SOURCE_REMOVE;
}

class GioNotifier final : public Notifier {
 public:
  explicit GioNotifier(GApplication* app) : app_(app ? G_APPLICATION(g_object_ref(app)) : nullptr) {}
  ~GioNotifier() override {
    if (app_) g_object_unref(app_);
  }

  bool notify(const std::string& title, const std::string& body) override {
    Notification n;
    n.title = title;
    if (!body.empty()) n.body = body;
    return show(n);
  }

  bool show(const Notification& n) override {
    GApplication* app = app_ ? app_ : g_application_get_default();
    if (!app || !g_application_get_is_registered(app) || g_application_get_is_remote(app)) return false;
    GNotification* gn = g_notification_new(n.title.c_str());
    if (n.body) g_notification_set_body(gn, escape_notification_markup(*n.body).c_str());
    // GNotification leaves sounds to the desktop: a notification plays the desktop's default
    // notification sound where the desktop has one, so the sound flag needs nothing here.
    static std::atomic<unsigned> counter{0};
    // Each notification gets a fresh id (va-1, va-2, …), so a later one does not replace an
    // earlier one sent under the same id. The atomic counter keeps ids distinct across threads.
    auto* p = new Pending{G_APPLICATION(g_object_ref(app)), gn, "va-" + std::to_string(++counter)};
    g_main_context_invoke(nullptr, &send_on_main, p);
    return true;
  }

 private:
  GApplication* app_;
};

}  // namespace

std::string escape_notification_markup(std::string_view text) {
  gchar* esc = g_markup_escape_text(text.data(), static_cast<gssize>(text.size()));
  std::string out(esc);
  g_free(esc);
  return out;
}

std::shared_ptr<Notifier> make_desktop_notifier(GApplication* app) { return std::make_shared<GioNotifier>(app); }

}  // namespace va::platform
