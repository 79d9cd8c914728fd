#pragma once
// The prestige sync: finds the game's responses to its prestige request in the backend logs of
// every past log session and, for each prestige not yet known, starts that game mode over the way
// a prestige wipe of the player does (a wipe event at the prestige's time and the mode's counters
// changed up to then dropped). The wipe event is the only memory of what was applied.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/commands.hpp"
#include "quests/store.hpp"

namespace va {
class AppHandle;
}

namespace va::quests {

// Which hosts the game's prestige responses come from. The program uses the build's values;
// tests hand in their own.
struct PrestigeTargets {
  std::string backend_domain;      // the host itself or any sub-domain of it; blank recognises nothing
  std::string pve_gateway_prefix;  // a host label and a full stop; a host beginning with it is pve
};
PrestigeTargets default_prestige_targets();

struct PrestigeTransition {
  GameMode mode = GameMode::Regular;
  int64_t at_ms = 0;  // the line's stamp
  // For a stamp written without a UTC offset: its clock reading taken as UTC. Such a stamp was
  // turned into an instant with the computer's current time zone, which may have been another one
  // when the prestige was first applied.
  std::optional<int64_t> wall_ms;
  bool operator==(const PrestigeTransition&) const = default;
};

// The prestige a backend log line reports, if any.
std::optional<PrestigeTransition> parse_prestige_line(const PrestigeTargets& targets, std::string_view line);

// Every prestige of the backend logs of the session folders under `folders`, sorted by time, then
// regular before pve, each once. Never fails.
std::vector<PrestigeTransition> scan_prestige_responses(const PrestigeTargets& targets,
                                                        const std::vector<std::filesystem::path>& folders);

struct PrestigeModeSummary {
  uint32_t count = 0;
  std::optional<int64_t> last_at_ms;
  bool operator==(const PrestigeModeSummary&) const = default;
};

struct PrestigeSummary {
  PrestigeModeSummary regular;
  PrestigeModeSummary pve;
  std::vector<GameMode> applied;  // modes reset by this call, in the order of their first reset
};

nlohmann::ordered_json prestige_summary_json(const PrestigeSummary& s);

// Whether a wipe of the transition's mode already stands for it. A stamp with an offset names one
// instant; one without names the instants of every whole-quarter-hour offset from -12:00 to
// +14:00, and a wipe at any of them counts.
DbResult<bool> prestige_known(QuestConnection& c, const PrestigeTransition& t);

// The caller holds the store's lock. A database error stops at the failing transition; the resets
// before it stay stored.
DbResult<PrestigeSummary> apply_prestige_resets(QuestConnection& c, const std::vector<PrestigeTransition>& transitions);

// The body of quest_prestige_sync.
CommandReply quest_prestige_sync(AppHandle& app, const PrestigeTargets& targets);

}  // namespace va::quests
