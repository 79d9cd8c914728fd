#pragma once
// Desktop notifications through the application's GNotification support (the desktop's
// notification service on the session bus).
#include <memory>
#include <string>
#include <string_view>

#include "lib/app.hpp"

typedef struct _GApplication GApplication;

namespace va::platform {

// Notification bodies may be shown with markup by the desktop; the program's bodies are plain
// text, so "<", ">", "&" and quotes are escaped before they leave.
std::string escape_notification_markup(std::string_view text);

// A notifier sending through `app` (the process's default application when null). A
// notification is refused (false) while the application is not registered on the bus. Sending
// happens on the main context's thread, whichever thread asks.
std::shared_ptr<Notifier> make_desktop_notifier(GApplication* app = nullptr);

}  // namespace va::platform
