#include "overlay/streamer.hpp"

#include "lib/log.hpp"
#include "lib/shell_api.hpp"

namespace va {

void apply_streamer_mode(OverlayController& c) {
  const bool wanted = c.settings.streamer_mode;
  c.streamer_on->store(wanted);
  if (wanted == c.applied_streamer) return;
  c.applied_streamer = wanted;

  bool unprotected = false;
  if (auto windows = c.app.registry().try_get<WindowService>()) {
    for (const auto& label : windows->window_labels()) {
      if (!windows->set_content_protection(label, wanted)) unprotected = true;
    }
  }
  if (wanted) {
    log_info("yayıncı modu açık: pencereler yakalamadan gizlendi");
    // Not every desktop can keep a window out of captures (X11 cannot); the user is told once per
    // change rather than left to trust a protection that is not there.
    if (unprotected) log_warn("yayıncı modu: bu masaüstünde pencereler ekran yakalamadan gizlenemiyor");
  } else {
    log_info("yayıncı modu kapalı");
  }
}

void streamer_guard_on_window_ready(AppHandle& app, const std::string& label) {
  auto handle = app.registry().try_get<OverlayHandle>();
  if (!handle || !handle->streamer_on->load()) return;
  if (auto windows = app.registry().try_get<WindowService>()) windows->set_content_protection(label, true);
}

}  // namespace va
