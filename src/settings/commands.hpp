#pragma once
// The settings commands of the pages: get_settings (synchronous), save_settings and
// set_streamer_mode (asynchronous). Folder detection joins them once the game-folder discovery is
// available.
#include "lib/commands.hpp"

namespace va {

void register_settings_commands(CommandTable& table);

}  // namespace va
