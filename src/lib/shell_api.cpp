/*
 * Gives each window event its snake-case name, and focuses the main window through the window
 * service when the registry yields one.
 */
#include "lib/shell_api.hpp"

#include "lib/app.hpp"

namespace va {

const char* window_event_name(WindowEvent e) {
  switch (e) {
    case WindowEvent::CloseRequested: return "close_requested";
    case WindowEvent::Destroyed: return "destroyed";
    case WindowEvent::Moved: return "moved";
    case WindowEvent::Resized: return "resized";
    case WindowEvent::Focused: return "focused";
    case WindowEvent::Unfocused: return "unfocused";
    case WindowEvent::ScaleFactorChanged: return "scale_factor_changed";
    case WindowEvent::DragDrop: return "drag_drop";
    case WindowEvent::ThemeChanged: return "theme_changed";
  }
  // Reached only for a value outside the listed enumerators, such as one cast from an integer.
  return "unknown";
}

void focus_main_window(AppHandle& app) {
  if (auto windows = app.registry().try_get<WindowService>()) windows->focus("main");
}

}  // namespace va
