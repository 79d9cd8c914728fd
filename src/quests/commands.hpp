#pragma once
// The quest commands of the pages: read the folded progress of a game mode, mark a quest, store an
// objective counter, start a mode over, and open a quest's page in the system browser.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/commands.hpp"
#include "lib/result.hpp"
#include "quests/store.hpp"

namespace va::quests {

// The store commands (these four and the history, prestige and progress-file commands) do not ask
// the remote configuration themselves: the dispatcher answers "update_required" for them before
// they run.

// Quest and objective identifiers: 1 to 64 bytes of ASCII letters, digits, "-" and "_".
bool is_valid_quest_id(std::string_view id);

// Where quest links lead; the site base has no trailing slash.
struct QuestLinkTargets {
  std::string site_base;   // the product site, https
  std::string wiki_host;   // the game's community wiki
  std::string video_host;  // the video site whose search page is opened
};
QuestLinkTargets default_quest_link_targets();

// The address to open for a link request, or the code "invalid_link". Every address is https and
// on exactly the host of its kind.
Result<std::string> build_quest_link(const QuestLinkTargets& targets, std::string_view kind, std::string_view task_id,
                                     std::string_view value);

enum class MarkStatus : uint8_t { Active, Done, Failed, None };

// Reads `status`; an error is the shell's argument text. The game mode is read with the game data's
// deserialize_game_mode.
tl::expected<MarkStatus, std::string> deserialize_quest_status(const nlohmann::json& args, std::string_view command);

// The store step of quest_set_counter; a count of 0 removes the counter.
DbResult<void> write_objective_counter(QuestConnection& c, GameMode mode, std::string_view task_id,
                                       std::string_view objective_id, uint32_t count, int64_t now_ms);

// The work of quest_wipe: answers null or an error code.
CommandReply wipe_quest_progress(AppHandle& app, QuestStore& store, GameMode mode, std::optional<uint64_t> at_ms,
                                 std::optional<bool> prestige);

// The bodies of the commands, answering as the pages expect.
CommandReply quest_progress(AppHandle& app, const nlohmann::json& args);
CommandReply quest_set_status(AppHandle& app, const nlohmann::json& args);
CommandReply quest_set_counter(AppHandle& app, const nlohmann::json& args);
CommandReply quest_wipe(AppHandle& app, const nlohmann::json& args);
CommandReply quest_open_link(AppHandle& app, const nlohmann::json& args);

void register_quest_commands(CommandTable& table);

}  // namespace va::quests
