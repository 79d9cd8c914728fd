/*
 * Builds, shows, hides, locks, resizes and stores the minimap window through the shell's
 * WindowService. It keeps the controller's minimap, minimap_id, visible, applied_lock and
 * geometry_due fields in step with the window. The first show builds the window at a place chosen
 * from the stored geometry memory; later shows and hides only toggle it, and a hide first carries
 * out a pending geometry save. Shell events become messages tagged with a per-window id, so the
 * controller can tell events of the window it holds from those of an earlier one.
 */
#include "overlay/minimap.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lib/log.hpp"
#include "overlay/window_style.hpp"
#include "settings/store.hpp"

namespace va {

namespace {

std::shared_ptr<WindowService> windows_of(OverlayController& c) { return c.app.registry().try_get<WindowService>(); }

// A physical length in the logical units the window is built with.
int logical(double physical, double scale) {
  // Rounds to the nearest logical pixel and clamps to int's range before the cast; for example
  // 1920 physical pixels at scale 1.25 give 1536.
  double v = std::round(physical / scale);
  return static_cast<int>(std::clamp(v, static_cast<double>(std::numeric_limits<int>::min()),
                                     static_cast<double>(std::numeric_limits<int>::max())));
}

// Turns the shell's events of one minimap window into messages for the controller; the id tells
// the controller whether the events still concern the window it holds.
WindowEventHook minimap_event_hook(Sender<OverlayMessage> sender) {
  return [sender = std::move(sender)](uint64_t id, WindowEvent e) {
    // Moves and resizes both become MinimapMoved; every other event is dropped.
    if (e == WindowEvent::Moved || e == WindowEvent::Resized) sender.send(overlay_msg::MinimapMoved{id});
    else if (e == WindowEvent::Destroyed) sender.send(overlay_msg::MinimapClosed{id});
  };
}

void create_minimap(OverlayController& c) {
  auto windows = windows_of(c);
  if (!windows) {
    log_error("minimap penceresi açılamadı");
    return;
  }
  // A failed monitor query counts as no monitors, which choose_minimap_placement answers with 300
  // by 300 at (100, 100).
  std::vector<MonitorInfo> monitors = windows->monitors().value_or(std::vector<MonitorInfo>{});
  Placement p = choose_minimap_placement(monitors, load_geometry_memory(c.app));
  double scale = placement_scale(monitors, p);
  const bool locked = c.settings.minimap.locked;
  // Each build takes a fresh id, so events of a window closed earlier no longer match minimap_id.
  uint64_t id = c.next_window_id++;

  WindowSpec spec;
  spec.label = kMinimapLabel;
  spec.page = "/overlay.html";
  spec.title = "Velgan Atlas";
  // The spec is given in logical units at the placement's scale; set_position and set_size below
  // then apply the Placement's own physical values.
  spec.x = logical(p.x, scale);
  spec.y = logical(p.y, scale);
  // At least 1, so a size that rounds down to nothing never asks for an empty window.
  spec.width = std::max(1, logical(p.w, scale));
  spec.height = std::max(1, logical(p.h, scale));
  spec.resizable = !locked;
  spec.visible = true;
  spec.transparent = true;
  spec.decorations = false;
  spec.always_on_top = true;
  spec.focus = false;
  spec.focus_on_map = false;
  spec.skip_taskbar = true;
  spec.skip_pager = true;
  spec.content_protected = c.settings.streamer_mode;
  spec.window_id = id;
  spec.on_event = minimap_event_hook(c.sender);

  bool built = windows->create_window(spec);
  bool ok = built && windows->set_position(kMinimapLabel, p.x, p.y) &&
            windows->set_size(kMinimapLabel, static_cast<int>(p.w), static_cast<int>(p.h)) &&
            (!locked || windows->set_ignore_cursor_events(kMinimapLabel, true));
  if (!ok) {
    log_error("minimap penceresi açılamadı");
    // A window that was built but not placed is not kept: the next show builds it afresh.
    if (built) windows->close(kMinimapLabel);
    return;
  }
  apply_tool_window_style(*windows, kMinimapLabel);
  // These fields are set only after success, so a failed build leaves the controller without a
  // minimap and the next show tries again.
  c.minimap = true;
  c.minimap_id = id;
  c.visible = true;
  c.applied_lock = locked;
}

}  // namespace

void set_minimap_visible(OverlayController& c, bool on) {
  if (on) {
    if (c.visible) return;
    if (c.minimap) {
      if (auto windows = windows_of(c)) show_window_no_activate(*windows, kMinimapLabel);
      c.visible = true;
      // minimap.locked may have changed while the window was hidden; apply_minimap_lock compares
      // it with applied_lock.
      apply_minimap_lock(c);
      return;
    }
    create_minimap(c);
    return;
  }
  if (!c.visible) return;
  if (c.minimap) {
    // A save still waiting for its delay is carried out now, before the window is hidden, and
    // cleared so it does not run again.
    if (c.geometry_due) {
      c.geometry_due.reset();
      save_minimap_geometry(c);
    }
    if (auto windows = windows_of(c)) hide_window(*windows, kMinimapLabel);
  }
  c.visible = false;
}

void apply_minimap_lock(OverlayController& c) {
  const bool locked = c.settings.minimap.locked;
  // Only a shown, held window whose lock differs is touched; a change made while hidden is applied
  // by the next show.
  if (!c.visible || !c.minimap || c.applied_lock == locked) return;
  if (auto windows = windows_of(c)) {
    windows->set_ignore_cursor_events(kMinimapLabel, locked);
    windows->set_resizable(kMinimapLabel, !locked);
    apply_tool_window_style(*windows, kMinimapLabel);
  }
  c.applied_lock = locked;
}

void resize_minimap(OverlayController& c, bool grow, OverlayInstant now) {
  if (!c.minimap || !c.visible) return;
  auto windows = windows_of(c);
  if (!windows) return;
  auto g = read_window_geometry(*windows, kMinimapLabel);
  if (!g) return;
  // resize_step keeps the size between 64 pixels and the monitor's smaller side.
  Placement p = resize_step(*g, grow);
  windows->set_position(kMinimapLabel, p.x, p.y);
  windows->set_size(kMinimapLabel, static_cast<int>(p.w), static_cast<int>(p.h));
  apply_tool_window_style(*windows, kMinimapLabel);
  // Each step pushes the deadline back, so a run of steps is stored once, kGeometryDelay after the
  // last one.
  c.geometry_due = now + kGeometryDelay;
}

void save_minimap_geometry(OverlayController& c) {
  if (!c.minimap) return;
  auto windows = windows_of(c);
  if (!windows) return;
  auto g = read_window_geometry(*windows, kMinimapLabel);
  if (!g) return;
  GeometryMemory memory = load_geometry_memory(c.app);
  // remember_geometry puts this monitor key's entry at the front and drops any older one for the
  // same key.
  memory = remember_geometry(std::move(memory), RememberedGeometry{monitor_key(g->monitor), g->x, g->y, g->width, g->height});

  auto db = c.app.registry().try_get<AppDb>();
  bool stored = false;
  if (db) {
    std::lock_guard lk(db->mu);
    // Storing fails without a database or on a write error; the window keeps its place either way.
    stored = write_setting_text(db->conn, kMinimapGeometryKey, geometry_memory_text(memory)).has_value();
  }
  if (!stored) log_warn("overlay: minimap konumu kaydedilemedi");
}

GeometryMemory load_geometry_memory(AppHandle& app) {
  auto db = app.registry().try_get<AppDb>();
  if (!db) return {};
  DbResult<std::optional<std::string>> row;
  {
    std::lock_guard lk(db->mu);
    row = read_setting_value(db->conn, kMinimapGeometryKey);
  }
  // A database error or a missing row both give the empty memory with no warning; only unreadable
  // text warns below.
  if (!row || !*row) return {};
  auto memory = parse_geometry_memory(**row);
  if (!memory) {
    log_warn("ayar grubu okunamadı, varsayılan kullanıldı: " + std::string(kMinimapGeometryKey));
    return {};
  }
  return std::move(*memory);
}

std::optional<WindowGeometry> read_window_geometry(WindowService& windows, const std::string& label) {
  auto pos = windows.outer_position(label);
  if (!pos) return std::nullopt;
  auto size = windows.inner_size(label);
  if (!size) return std::nullopt;
  auto monitor = windows.current_monitor(label);
  if (!monitor) return std::nullopt;
  return WindowGeometry{pos->x, pos->y, size->width, size->height, *monitor};
}

}  // namespace va
