#pragma once
// Global hotkeys: the settings' bindings registered with the desktop's global-shortcut service,
// a status per binding for the settings page, and every press turned into the `hotkey` event for
// the pages and a message to the overlay controller. Eleven of the thirteen actions are bound
// here; next_floor and measure_distance act only inside the pages.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/app.hpp"
#include "lib/commands.hpp"
#include "lib/shell_api.hpp"
#include "settings/accelerator.hpp"

namespace va {

// The outcome of one binding in the last registration run.
struct HotkeyStatus {
  HotkeyAction action = HotkeyAction::ToggleMinimap;
  // The canonical text when the binding parsed, else the binding's own text.
  std::string accelerator;
  bool ok = false;
  // Present exactly when ok is false: "invalid", "conflict_internal" or "in_use".
  std::optional<std::string> error;
  bool operator==(const HotkeyStatus&) const = default;
};

// {"action","accelerator","ok","error"} in this order; error is null when ok.
nlohmann::ordered_json hotkey_status_json(const HotkeyStatus& s);

using HotkeyBinding = std::pair<HotkeyAction, std::string>;

// One shortcut this program holds with the service: the combination and the identifier the
// service handed out for it.
struct RegisteredShortcut {
  Accelerator accelerator;
  uint32_t id = 0;
};

// The shared registry, registered empty at start-up. Its three parts each have their own lock;
// a run takes the record lock for its whole length (which serialises overlapping runs), then the
// others only briefly, in the order action map, status list.
class HotkeyRegistry {
 public:
  struct Record {
    std::vector<RegisteredShortcut> registered;
    // The binding list of the last run; none before the first.
    std::optional<std::vector<HotkeyBinding>> applied;
  };

  // Held for a whole registration run.
  std::unique_lock<std::mutex> lock_record() { return std::unique_lock<std::mutex>(record_mu_); }
  // Only with the lock_record() lock held.
  Record& record() { return record_; }

  std::vector<HotkeyStatus> statuses() const {
    std::lock_guard lk(status_mu_);
    return statuses_;
  }
  void set_statuses(std::vector<HotkeyStatus> s) {
    std::lock_guard lk(status_mu_);
    statuses_ = std::move(s);
  }
  std::optional<HotkeyAction> action_for(uint32_t id) const {
    std::lock_guard lk(action_mu_);
    auto it = actions_.find(id);
    if (it == actions_.end()) return std::nullopt;
    return it->second;
  }
  void set_actions(std::unordered_map<uint32_t, HotkeyAction> m) {
    std::lock_guard lk(action_mu_);
    actions_ = std::move(m);
  }

 private:
  std::mutex record_mu_;
  Record record_;
  mutable std::mutex status_mu_;
  std::vector<HotkeyStatus> statuses_;
  mutable std::mutex action_mu_;
  std::unordered_map<uint32_t, HotkeyAction> actions_;
};

// The bindings of a hotkey map in action order, without next_floor and measure_distance.
std::vector<HotkeyBinding> hotkey_binding_list(const HotkeyMap& hotkeys);

// Registers one accelerator text: "invalid" when it does not parse, "in_use" without a service or
// when the service refuses it for any reason. On success the shortcut joins `registered`.
tl::expected<void, std::string> register_binding(std::vector<RegisteredShortcut>& registered, ShortcutService* service,
                                                 std::string_view text);

// The status list with every "in_use" entry tried once more; the others are copied unchanged.
std::vector<HotkeyStatus> retry_in_use_hotkeys(const std::vector<HotkeyStatus>& statuses,
                                               std::vector<RegisteredShortcut>& registered, ShortcutService* service);

std::vector<HotkeyStatus> hotkey_status_snapshot(const HotkeyRegistry& registry);

// One registration run over a binding list, with `record_lock` (from registry.lock_record())
// held by the caller: registers changed bindings anew, retries "in_use" ones when nothing
// changed, replaces the statuses and the action map, and logs the outcome.
void register_hotkey_list(HotkeyRegistry& registry, const std::unique_lock<std::mutex>& record_lock,
                          const std::vector<HotkeyBinding>& bindings, ShortcutService* service);

// Brings the registrations in line with the stored bindings. Waits for the main thread (the
// service runs there), so it must never run on it. Does nothing without a HotkeyRegistry or an
// application database.
void register_hotkeys(AppHandle& app);

// The one handler of every shortcut event, on the main thread: a press of a registered shortcut
// emits `hotkey` {"action"} and sends Hotkey(action) to the overlay controller.
void handle_hotkey_press(AppHandle& app, uint32_t id, bool pressed);

// Start-up: the empty registry, and register_hotkeys as the settings update path's slot.
void register_hotkey_registry(AppHandle& app);

void register_hotkey_commands(CommandTable& table);

}  // namespace va
