#pragma once
// The start-up hook: brings up everything the running program needs, once, on the main thread,
// in a fixed order. It never reports a failure to the shell: each step succeeds, degrades with a
// log line, or stops the program through the panic path for the few essentials.
#include <optional>
#include <string>

#include "build_settings.hpp"
#include "lib/app.hpp"
#include "lib/channel.hpp"
#include "lib/result.hpp"
#include "maps_pack/pack.hpp"
#include "overlay/overlay.hpp"
#include "quests/writer.hpp"
#include "settings/settings.hpp"
#include "state/startup.hpp"

namespace va {

// The self-updater's build settings: its public-key text and its feed's base address. The program
// keeps the defaults; a test program names a key of its own and a loopback feed.
struct UpdaterConfig {
  std::string public_key = build::updater_pubkey;
  std::string updates_base = build::updates_base;
};

// What one step hands to a later one while start-up runs.
struct SetupState {
  AppHandle& app;
  // The settings read in step 8, the only copy at start-up: a copy goes to the price tooltip and
  // the record to the overlay controller.
  Settings settings;
  // The map pack chosen in step 3 for this run, if any.
  std::optional<maps_pack::InstalledMapsPack> pack;
  // Live tracking: catalogue, live state, state channel and watchers.
  StateSetup live;
  // The quest store and the sender of the quest channel, for the quest-event router.
  quests::QuestWriterStart quests;
  // The receiving end of the overlay channel, kept from the handle's registration until the
  // controller thread takes it at the end of start-up.
  std::optional<Receiver<OverlayMessage>> overlay_inbox;
  // The updater's key and feed.
  UpdaterConfig updater;
};

Result<void> setup(AppHandle& app, const UpdaterConfig& updater = {});

// The start line's text, "Velgan Atlas {version} başladı".
std::string start_line_text();

}  // namespace va
