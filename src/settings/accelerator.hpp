#pragma once
// Global hotkey actions and accelerator texts ("Ctrl+Alt+M"): the grammar, the canonical form and
// the completion of a user's hotkey map. The page's settings view carries a parser with the same
// rules; both are checked against tests/data/accelerators.json.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace va {

// The thirteen actions in their fixed order: the order of the hotkey map, of its JSON object and of
// every loop over the actions.
enum class HotkeyAction : uint8_t {
  ToggleMinimap,
  ToggleClickThrough,
  MinimapZoomIn,
  MinimapZoomOut,
  CycleOpacity,
  NextFloor,
  PriceLookup,
  ToggleHoverPrice,
  ToggleStreamerMode,
  MeasureDistance,
  FocusMain,
  MinimapGrow,
  MinimapShrink,
};

inline constexpr size_t kHotkeyActionCount = 13;
extern const std::array<HotkeyAction, kHotkeyActionCount> kHotkeyActions;

// The action's JSON name, for example "toggle_minimap".
std::string_view hotkey_action_name(HotkeyAction action);
// The action whose JSON name equals `name` exactly; no aliases.
std::optional<HotkeyAction> hotkey_action_by_name(std::string_view name);
// The action's default binding, already canonical.
std::string_view default_binding(HotkeyAction action);

// Action to accelerator text, iterated in action order.
using HotkeyMap = std::map<HotkeyAction, std::string>;

HotkeyMap default_hotkeys();

// A physical key in the terms of the UI Events `code` list.
struct KeyCode {
  enum class Kind : uint8_t { Letter, Digit, Numpad, Function, Named };
  Kind kind = Kind::Letter;
  uint8_t index = 0;  // letter 0-25, digit 0-9, function key 1-24, or the row of the named-key table

  bool operator==(const KeyCode&) const = default;
  // The key's `code` value, such as "KeyM", "Digit5", "F7", "BracketLeft".
  std::string code() const;
};

struct Accelerator {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool win = false;
  KeyCode key;

  bool operator==(const Accelerator&) const = default;
};

enum class AcceleratorError : uint8_t { Empty, TooLong, EmptyToken, UnknownKey, NoKey, MultipleKeys, NoModifier, Reserved };

// The code the front end shows for the refusal: "empty", "too_long", "empty_token", "unknown_key",
// "no_key", "multiple_keys", "no_modifier" or "reserved".
std::string_view accelerator_error_code(AcceleratorError error);

// Longest accelerator text accepted, in UTF-8 bytes after trimming.
inline constexpr size_t kMaxAcceleratorBytes = 64;

tl::expected<Accelerator, AcceleratorError> parse_accelerator(std::string_view text);
std::string format_accelerator(const Accelerator& accelerator);

// The canonical texts that are never bound because the system or every program uses them.
extern const std::array<std::string_view, 14> kReservedAccelerators;

// A complete map in canonical text: each action takes its binding from `bindings` when that parses,
// else from `fallback` when given and its binding parses, else its default.
HotkeyMap normalize_hotkeys(const HotkeyMap& bindings, const HotkeyMap* fallback = nullptr);

}  // namespace va
