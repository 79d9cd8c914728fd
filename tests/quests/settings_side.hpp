#pragma once
// The settings side of the application database for the quest tests, kept in its own file so the
// tests need not see the settings record's types.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "lib/app.hpp"

namespace va::quests::fakes {

// Registers an in-memory application database with the settings tables; false when it fails.
bool register_memory_settings(AppHandle& app);
std::optional<uint64_t> read_heatmap_wipe(AppHandle& app);
void clear_heatmap_wipe(AppHandle& app);
// Stores the setting logs_dir (none clears it) in the registered application database.
bool set_logs_dir(AppHandle& app, const std::optional<std::filesystem::path>& dir);

}  // namespace va::quests::fakes
