#pragma once
// The live-state commands of the pages: the current state, the user's map choice and the heatmap.
#include "lib/commands.hpp"

namespace va {

CommandReply get_state(AppHandle& app, const nlohmann::json& args);
CommandReply select_map(AppHandle& app, const nlohmann::json& args);
CommandReply heatmap_points(AppHandle& app, const nlohmann::json& args);
CommandReply heatmap_clear(AppHandle& app, const nlohmann::json& args);

void register_state_commands(CommandTable& table);

}  // namespace va
