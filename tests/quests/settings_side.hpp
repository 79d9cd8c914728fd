#pragma once
// The settings side of the application database for the quest tests, kept in its own file so the
// tests need not see the settings record's types.
#include <cstdint>
#include <optional>

#include "lib/app.hpp"

namespace va::quests::fakes {

// Registers an in-memory application database with the settings tables; false when it fails.
bool register_memory_settings(AppHandle& app);
std::optional<uint64_t> read_heatmap_wipe(AppHandle& app);
void clear_heatmap_wipe(AppHandle& app);

}  // namespace va::quests::fakes
