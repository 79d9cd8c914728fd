/*
 * Passes the overlay windows' native window steps straight to WindowService. The tool-window style
 * is five hints, issued in order on the labelled window.
 */
#include "overlay/window_style.hpp"

namespace va {

void apply_tool_window_style(WindowService& windows, const std::string& label) {
  windows.set_skip_taskbar(label, true);
  windows.set_skip_pager(label, true);
  windows.set_accept_focus(label, false);
  windows.set_focus_on_map(label, false);
  windows.set_always_on_top(label, true);
}

void show_window_no_activate(WindowService& windows, const std::string& label) { windows.show_no_activate(label); }

void hide_window(WindowService& windows, const std::string& label) { windows.hide(label); }

}  // namespace va
