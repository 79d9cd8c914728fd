// The program's commands: the list of names with their kinds and update rules, the table every
// subsystem registers into, and the shell's own commands.
#include "app/command_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "lib/app.hpp"
#include "lib/log.hpp"

namespace va {
namespace {

using nlohmann::json;

// Checks the static command list kCommandList, the table that build_command_table produces, and
// the shell's own commands registered into an empty CommandTable. The list is the reference: every
// name in the built table must appear in it with the same sync or async kind, and a fixed set of
// names from each subsystem must be in the table. find_command_info matches names exactly, so a
// difference in case finds nothing.
TEST(CommandList, HoldsTheFiftyThreeCommandsSortedAndOnce) {
  EXPECT_EQ(kCommandList.size(), 53u);
  // Sorting alone allows neighbours to be equal; the set built below catches duplicates by having
  // to reach 53 as well.
  EXPECT_TRUE(std::is_sorted(kCommandList.begin(), kCommandList.end(),
                             [](const auto& a, const auto& b) { return std::string(a.name) < b.name; }));
  std::set<std::string> names;
  for (const auto& c : kCommandList) names.insert(c.name);
  EXPECT_EQ(names.size(), 53u);
  // 17 of the 53 commands are sync, leaving 36 async.
  size_t sync = std::count_if(kCommandList.begin(), kCommandList.end(), [](const auto& c) { return c.kind == CommandKind::Sync; });
  EXPECT_EQ(sync, 17u);
  // The three lookups cover the three update rules, one command each.
  EXPECT_EQ(find_command_info("select_map")->rule, UpdateRule::CurrentState);
  EXPECT_EQ(find_command_info("get_items")->rule, UpdateRule::Null);
  EXPECT_EQ(find_command_info("maps_pack_read")->rule, UpdateRule::Own);
  EXPECT_EQ(find_command_info("Get_state"), nullptr);
}

TEST(CommandTable, EveryRegisteredCommandIsOneOfTheProgramsWithItsKind) {
  auto table = build_command_table();
  // Walks every registered command and requires its async flag to agree with the kind the list
  // gives it.
  for (const auto& [name, spec] : table->all()) {
    const CommandInfo* info = find_command_info(name);
    ASSERT_NE(info, nullptr) << name << " is not in the command list";
    EXPECT_EQ(spec.is_async(), info->kind == CommandKind::Async) << name;
  }
  // The commands of every subsystem built into the program, so a lost registration shows here.
  for (const char* name :
       {"app_public_config", "diag_log_path", "get_settings", "save_settings", "set_streamer_mode",
        "detect_folders", "get_state", "select_map", "heatmap_points", "heatmap_clear", "get_items",
        "get_prices", "get_tasks", "get_hideout", "data_status", "refresh_data", "quest_progress",
        "quest_set_status", "quest_set_counter", "quest_wipe", "quest_open_link", "quest_import_history",
        "quest_prestige_sync", "progress_export", "progress_import_preview", "progress_import_apply",
        "overlay_state", "minimap_show", "minimap_set_locked", "hotkeys_status", "diag_report",
        "diag_report_send", "diag_log_ui_error", "diag_pending_crash", "diag_clear_crash", "remote_config",
        "maps_pack_info", "maps_pack_read", "update_status", "update_install"}) {
    EXPECT_NE(table->find(name), nullptr) << name;
  }
}

TEST(ShellCommands, PublicConfigKeepsItsKeysInOrderAndLogPathIsNullWithoutALog) {
  // A fresh table holding only the shell's commands, so the reply cannot come from another
  // subsystem.
  auto table = std::make_shared<CommandTable>();
  register_shell_commands(*table);
  AppHandle app;
  auto reply = table->find("app_public_config")->sync(app, json::object());
  ASSERT_TRUE(reply);
  std::vector<std::string> keys;
  // The reply keeps insertion order, so iterating it shows the order its keys were built in.
  for (auto it = reply->begin(); it != reply->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"backend_configured", "site_url", "discord_configured", "updater_enabled",
                                            "telemetry_configured", "diag_configured", "dev_build"}));
  // The same answer every time within one build.
  EXPECT_EQ(*reply, *table->find("app_public_config")->sync(app, json::object()));
  // The null answer is checked only when this process has no log file open; otherwise the path is
  // not fixed.
  if (!log_file_path()) {
    EXPECT_EQ(*table->find("diag_log_path")->sync(app, json::object()), nlohmann::ordered_json(nullptr));
  }
}

}  // namespace
}  // namespace va
