/*
 * Builds a notification from the title, body and sound flag and hands it to the app's notifier,
 * logging one warning when there is no notifier, it refuses, or it throws.
 */
#include "lib/notify.hpp"

#include "lib/app.hpp"
#include "lib/log.hpp"

namespace va {

void show_desktop_notification(AppHandle& app, const std::string& title, const std::optional<std::string>& body,
                               bool sound) {
  Notification n;
  n.title = title;
  n.body = body;
  n.sound = sound;
  Notifier* notifier = app.notifier();
  bool shown = false;
  try {
    shown = notifier && notifier->show(n);
  } catch (...) {
    shown = false;
  }
  if (!shown) log_warn("uyarı: masaüstü bildirimi gösterilemedi");
}

}  // namespace va
