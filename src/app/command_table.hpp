#pragma once
// The program's commands: the list of every name the pages may call (command_list.inc) with its
// kind and update rule, and the table that holds each subsystem's commands. This is the one place
// that knows every subsystem's commands; the dispatcher in lib/ knows none of them.
#include <array>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/commands.hpp"
#include "lib/dispatch.hpp"

namespace va {

// Every command of the program, sorted by name.
extern const std::array<CommandInfo, 53> kCommandList;
const CommandInfo* find_command_info(std::string_view name);

// The command table with every command built so far.
std::shared_ptr<CommandTable> build_command_table();

// The shell's own synchronous commands: app_public_config and diag_log_path.
void register_shell_commands(CommandTable& table);

// The reply of app_public_config: build settings only, the same for the whole life of one build.
nlohmann::ordered_json app_public_config();

}  // namespace va
