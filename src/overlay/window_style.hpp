#pragma once
// Native window steps shared by the program's own overlay windows (the minimap and the price
// tooltip). Each is handed to the shell, which carries it out on the main thread in the order
// issued; failures are ignored, as a window that misses a hint still works.
#include <string>

#include "lib/shell_api.hpp"

namespace va {

// A tool window: no taskbar or pager entry, never takes the focus (not when shown, not when
// clicked), and stays above other windows. Applied after creation, after every lock change and
// after every resize.
void apply_tool_window_style(WindowService& windows, const std::string& label);

// Shows the window above the others without taking the focus from the window that has it.
void show_window_no_activate(WindowService& windows, const std::string& label);

// Hides the window; it is kept for the next show.
void hide_window(WindowService& windows, const std::string& label);

}  // namespace va
