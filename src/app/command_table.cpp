#include "app/command_table.hpp"

#include <algorithm>
#include <cctype>

#include "account/commands.hpp"
#include "account/service.hpp"
#include "app_config/state.hpp"
#include "build_settings.hpp"
#include "data/commands.hpp"
#include "data/scheduler.hpp"
#include "diag/commands.hpp"
#include "lib/app.hpp"
#include "lib/log.hpp"
#include "maps_pack/commands.hpp"
#include "overlay/actions.hpp"
#include "overlay/hotkeys.hpp"
#include "quests/commands.hpp"
#include "settings/commands.hpp"
#include "state/commands.hpp"
#include "telemetry/send.hpp"
#include "updater/updater.hpp"

namespace va {

const std::array<CommandInfo, 53> kCommandList = {{
#define VA_COMMAND(name, kind, rule) {#name, CommandKind::kind, UpdateRule::rule},
#include "app/command_list.inc"
#undef VA_COMMAND
}};

const CommandInfo* find_command_info(std::string_view name) {
  return find_command_info(kCommandList, name);
}

namespace {

bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

}  // namespace

nlohmann::ordered_json app_public_config() {
  nlohmann::ordered_json o;
  // The account side makes the same check when it starts.
  o["backend_configured"] = account::check_backend_settings(build::backend_url, build::backend_key).has_value();
  o["site_url"] = build::site_url;
  o["discord_configured"] = false;
  o["updater_enabled"] = !blank(build::updater_pubkey);
  o["telemetry_configured"] = false;
  // The same test as the sending side's, on the same build setting.
  o["diag_configured"] = diag_endpoint_configured(build::diag_endpoint);
#ifdef NDEBUG
  o["dev_build"] = false;
#else
  o["dev_build"] = true;
#endif
  return o;
}

void register_shell_commands(CommandTable& table) {
  table.add_sync("app_public_config", [](AppHandle&, const nlohmann::json&) -> CommandReply {
    return app_public_config();
  });
  table.add_sync("diag_log_path", [](AppHandle&, const nlohmann::json&) -> CommandReply {
    auto path = log_file_path();
    if (!path) return nlohmann::ordered_json(nullptr);
    return nlohmann::ordered_json(to_valid_utf8(path->string()));
  });
}

std::shared_ptr<CommandTable> build_command_table() {
  auto table = std::make_shared<CommandTable>();
  register_shell_commands(*table);
  // Each subsystem adds its commands here as it lands, in the order of the command list. A name
  // not registered yet is answered by the shell as not found.
  register_settings_commands(*table);
  register_state_commands(*table);
  register_data_commands(*table);
  register_refresh_commands(*table);
  quests::register_quest_commands(*table);
  register_overlay_commands(*table);
  account::register_account_commands(*table);
  register_remote_config_commands(*table);
  register_hotkey_commands(*table);
  maps_pack::register_maps_pack_commands(*table);
  register_diag_commands(*table);
  register_telemetry_commands(*table);
  updater::register_updater_commands(*table);
  return table;
}

}  // namespace va
