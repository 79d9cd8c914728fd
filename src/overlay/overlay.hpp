#pragma once
// What the overlay controller shares with the rest of the program: the message of its channel,
// the handle every sender looks up, the overlay state the pages are shown, and the sending end of
// the price-tooltip worker's channel. The controller itself lives on its own thread and is reached
// only through these.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

#include <nlohmann/json.hpp>

#include "lib/channel.hpp"
#include "settings/accelerator.hpp"
#include "settings/settings.hpp"

namespace va {

// The overlay state given to the pages: the payload of `overlay_changed` and the reply of the
// overlay commands.
struct OverlayState {
  bool visible = false;          // the controller has the minimap window shown
  bool locked = false;           // minimap.locked of the controller's settings copy
  bool streamer_mode = false;    // streamer_mode of the controller's settings copy
  bool fullscreen_hint = false;  // the last fullscreen test found the game in exclusive fullscreen
  bool operator==(const OverlayState&) const = default;
};

// {"visible","locked","streamer_mode","fullscreen_hint"}, in this order.
nlohmann::ordered_json overlay_state_json(const OverlayState& s);

namespace overlay_msg {
// The live-state worker's phase with every published snapshot: 0 Menu, 1 Matching, 2 InRaid.
struct GamePhase {
  uint8_t phase = 0;
};
// The whole record after every stored settings change.
struct Settings {
  va::Settings settings;
};
// A pressed global hotkey.
struct Hotkey {
  HotkeyAction action = HotkeyAction::ToggleMinimap;
};
// minimap_show: show or hide, whatever the phase and minimap.enabled say. `reply`, when set, is
// called once with the state after the change; a reply nobody waits for any more is dropped.
struct Show {
  bool on = false;
  std::function<void(const OverlayState&)> reply;
};
// The minimap window with this id was moved or resized.
struct MinimapMoved {
  uint64_t window_id = 0;
};
// The minimap window with this id was destroyed.
struct MinimapClosed {
  uint64_t window_id = 0;
};
}  // namespace overlay_msg

using OverlayMessage = std::variant<overlay_msg::GamePhase, overlay_msg::Settings, overlay_msg::Hotkey,
                                    overlay_msg::Show, overlay_msg::MinimapMoved, overlay_msg::MinimapClosed>;

// The state the controller published last, behind its own lock.
class PublishedOverlayState {
 public:
  OverlayState get() const {
    std::lock_guard lk(mu_);
    return state_;
  }
  void set(const OverlayState& s) {
    std::lock_guard lk(mu_);
    state_ = s;
  }

 private:
  mutable std::mutex mu_;
  OverlayState state_;
};

// Registered once at start-up, before any worker starts; every sender looks it up and sends on
// a copy of `sender`. A failed send (no controller) is ignored by every sender.
struct OverlayHandle {
  Sender<OverlayMessage> sender;
  // All four fields false until the controller publishes its first state.
  std::shared_ptr<PublishedOverlayState> last_state = std::make_shared<PublishedOverlayState>();
  // Streamer mode as the controller last applied it; written only by apply_streamer_mode, read
  // by the window-ready hook and by the price tooltip's window.
  std::shared_ptr<std::atomic<bool>> streamer_on = std::make_shared<std::atomic<bool>>(false);

  bool send(OverlayMessage m) const { return sender.send(std::move(m)); }
};

// The sending end of the price-tooltip worker's channel, behind its own lock. A message with
// settings hands the worker the new record; one without asks for a price lookup at the cursor.
// Registered by the price tooltip's start-up step; looking it up may find none.
class PriceTipChannel {
 public:
  using Message = std::optional<Settings>;
  explicit PriceTipChannel(Sender<Message> sender) : sender_(std::move(sender)) {}
  // False when the worker no longer runs; callers ignore it.
  bool send(Message m) {
    std::lock_guard lk(mu_);
    return sender_.send(std::move(m));
  }

 private:
  std::mutex mu_;
  Sender<Message> sender_;
};

}  // namespace va
