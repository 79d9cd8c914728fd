/*
 * Implements the synchronous state commands: reading the live-state snapshot, choosing a catalog
 * map, and querying or clearing the stored heatmap positions. Live state is read and changed only
 * under live->mu, and the database is used only under db->mu, with each lock released before
 * replying or messaging the state worker. Failures come back as command_error with a short code or
 * message.
 */
#include "state/commands.hpp"

#include "data/update_gate.hpp"
#include "lib/clock.hpp"
#include "lib/dispatch.hpp"
#include "settings/store.hpp"
#include "state/positions.hpp"
#include "state/worker.hpp"

namespace va {

namespace {

// The snapshot is serialized and parsed back into ordered JSON, which keeps the serializer's key
// order; a parse failure becomes a command error.
CommandReply snapshot_reply(const StateSnapshot& s) {
  try {
    return nlohmann::ordered_json::parse(state_snapshot_json(s));
  } catch (const std::exception& e) {
    return command_error(e.what());
  }
}

}  // namespace

CommandReply get_state(AppHandle& app, const nlohmann::json&) {
  auto state = shared_object<AppState>(app, "get_state", "state");
  if (!state) return command_error(state.error());
  StateSnapshot snap;
  {
    // The snapshot is built under the live-state lock, so it never mixes fields from two updates.
    std::lock_guard lk((*state)->live->mu);
    snap = build_state_snapshot((*state)->live->state);
  }
  return snapshot_reply(snap);
}

CommandReply select_map(AppHandle& app, const nlohmann::json& args) {
  auto state = shared_object<AppState>(app, "select_map", "state");
  if (!state) return command_error(state.error());
  auto id = required_arg<std::string>("select_map", args, "id");
  if (!id) return command_error(id.error());
  auto& live = *(*state)->live;
  bool changed = false;
  StateSnapshot snap;
  {
    std::lock_guard lk(live.mu);
    // While a newer program version is demanded the choice is ignored and the state answered.
    if (!update_required(app)) changed = select_catalog_map(live.state, *id);
    snap = build_state_snapshot(live.state);
  }
  // The worker is told to refresh only when the selection really changed, and only after the lock
  // is dropped.
  if (changed) (void)(*state)->state_sender.send(state_msg::Refresh{});
  return snapshot_reply(snap);
}

CommandReply heatmap_points(AppHandle& app, const nlohmann::json& args) {
  auto map_id = required_arg<std::string>("heatmap_points", args, "map_id");
  if (!map_id) return command_error(map_id.error());
  auto range_text = required_arg<std::string>("heatmap_points", args, "range");
  if (!range_text) return command_error(range_text.error());
  // Arguments are checked in the order map_id, range, update gate, so the first failing one
  // decides the error.
  auto range = heatmap_range_from(*range_text);
  if (!range)
    return command_error(invalid_args_text("heatmap_points", "range",
                                           "unknown variant `" + *range_text + "`, expected one of `week`, `wipe`, `all`"));
  if (update_required(app)) return command_error("update_required");
  auto state = app.registry().try_get<AppState>();
  std::optional<uint64_t> wipe;
  if (state && state->db) {
    std::lock_guard lk(state->db->mu);
    // A missing wipe setting leaves wipe empty, and a wipe range then starts at 0 and returns
    // every stored point.
    auto stored = read_setting_number(state->db->conn, kHeatmapWipeKey);
    if (stored) wipe = *stored;
  }
  // For example, a week range at now 1,000,000,000,000 ms starts at 999,395,200,000 ms.
  uint64_t since = heatmap_range_start(*range, system_now_ms(), wipe);
  if (!state || !state->db) return command_error("storage_unavailable");
  DbResult<std::vector<HeatmapPoint>> points;
  {
    // The lock is taken again for the query, so a write may land between the two sections.
    std::lock_guard lk(state->db->mu);
    points = query_heatmap_points(state->db->conn, *map_id, since);
  }
  if (!points) return command_error("storage_error");
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& p : *points) {
    nlohmann::ordered_json o;
    o["x"] = p.x;
    o["y"] = p.y;
    // Each point becomes {x, y, floor} in insertion order, with floor null when none was stored.
    o["floor"] = p.floor ? nlohmann::ordered_json(*p.floor) : nlohmann::ordered_json(nullptr);
    out.push_back(std::move(o));
  }
  return out;
}

CommandReply heatmap_clear(AppHandle& app, const nlohmann::json&) {
  auto state = app.registry().try_get<AppState>();
  if (!state || !state->db) return command_error("storage_unavailable");
  std::lock_guard lk(state->db->mu);
  if (!clear_positions(state->db->conn)) return command_error("storage_error");
  // Success answers JSON null.
  return nlohmann::ordered_json(nullptr);
}

void register_state_commands(CommandTable& table) {
  table.add_sync("get_state", get_state);
  table.add_sync("select_map", select_map);
  table.add_sync("heatmap_points", heatmap_points);
  table.add_sync("heatmap_clear", heatmap_clear);
}

}  // namespace va
