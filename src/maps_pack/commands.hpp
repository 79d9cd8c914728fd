#pragma once
// The pages' two reads of the map pack in use: its listing and one file's text. Both serve only
// the pack chosen at start-up.
#include "lib/commands.hpp"

namespace va::maps_pack {

// maps_pack_info: {version, maps_time, files} or null.
CommandReply maps_pack_info(AppHandle& app, const nlohmann::json& args);
// maps_pack_read {path}: the file's text, or "update_required", "no_pack", "not_in_pack",
// "read_failed", "hash_mismatch", "not_text".
CommandReply maps_pack_read(AppHandle& app, const nlohmann::json& args);

void register_maps_pack_commands(CommandTable& table);

}  // namespace va::maps_pack
