#pragma once
// The one settings key the quest side writes: the time the last game wipe started, which the
// heatmap uses as the start of its range "since the wipe".
#include <cstdint>

namespace va {
class AppHandle;
}

namespace va::quests {

// Stores `at_ms` as heatmap_wipe_started_at_ms through the settings connection under its lock. A
// settings side that is not registered, or a failed write, is ignored without a log line.
void store_heatmap_wipe_time(AppHandle& app, uint64_t at_ms);

}  // namespace va::quests
