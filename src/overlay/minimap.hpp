#pragma once
// The minimap window: built on first show, then only hidden and shown again; never takes the
// focus; lets every click through while locked; grows and shrinks from the hotkeys; remembers its
// place per monitor setup in the settings table. Everything here runs on the overlay
// controller's thread and acts on its fields; window steps are carried out by the shell.
#include <optional>
#include <string>

#include "lib/app.hpp"
#include "lib/shell_api.hpp"
#include "overlay/controller.hpp"
#include "overlay/geometry.hpp"

namespace va {

// Shows (building the window when needed) or hides the minimap.
void set_minimap_visible(OverlayController& c, bool on);
// Brings the shown window in line with minimap.locked: click-through and resizable.
void apply_minimap_lock(OverlayController& c);
// One grow or shrink step of the shown window; the new place is stored 500 ms later.
void resize_minimap(OverlayController& c, bool grow, OverlayInstant now);
// Stores the held window's place at the front of the memory.
void save_minimap_geometry(OverlayController& c);

// The stored memory; empty without a settings store, without a row, on a database error, and
// (with a WARN line) when the stored text cannot be read.
GeometryMemory load_geometry_memory(AppHandle& app);

// Outer position, inner size and monitor of a window; none when any of them cannot be had.
std::optional<WindowGeometry> read_window_geometry(WindowService& windows, const std::string& label);

}  // namespace va
