/*
 * Parses hotkey texts such as "ctrl + alt + m" into an Accelerator, prints them back in one
 * canonical form, and completes a user's hotkey map from those texts. parse_accelerator trims the
 * text and splits it on '+'. It trims and lower-cases each piece, then tries it as a modifier
 * (modifier_of) and, failing that, as a key (key_of). The result is printed with
 * format_accelerator, and that canonical text is checked against the reserved list.
 * normalize_hotkeys runs each stored binding through parse and format, so its map holds only
 * canonical texts, with the defaults from kActionRows filling every gap.
 */
#include "settings/accelerator.hpp"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace va {

// Lists each action once, in enum order; default_hotkeys and normalize_hotkeys build one map entry
// per element, so an action left out here would get no binding.
const std::array<HotkeyAction, kHotkeyActionCount> kHotkeyActions = {
    HotkeyAction::ToggleMinimap,  HotkeyAction::ToggleClickThrough, HotkeyAction::MinimapZoomIn,
    HotkeyAction::MinimapZoomOut, HotkeyAction::CycleOpacity,       HotkeyAction::NextFloor,
    HotkeyAction::PriceLookup,    HotkeyAction::ToggleHoverPrice,   HotkeyAction::ToggleStreamerMode,
    HotkeyAction::MeasureDistance, HotkeyAction::FocusMain,         HotkeyAction::MinimapGrow,
    HotkeyAction::MinimapShrink,
};

namespace {

// One row per action, indexed by the action's enum value, so rows must stay in enum order. name is
// the JSON key that hotkey_action_by_name matches exactly. binding is copied as stored by
// default_hotkeys and normalize_hotkeys without parsing, so it has to be canonical already.
struct ActionRow {
  std::string_view name;
  std::string_view binding;
};

constexpr std::array<ActionRow, kHotkeyActionCount> kActionRows = {{
    {"toggle_minimap", "Ctrl+Alt+M"},
    {"toggle_click_through", "Ctrl+Alt+T"},
    {"minimap_zoom_in", "Ctrl+Alt+="},
    {"minimap_zoom_out", "Ctrl+Alt+-"},
    {"cycle_opacity", "Ctrl+Alt+O"},
    {"next_floor", "Ctrl+Alt+F"},
    {"price_lookup", "Ctrl+Alt+P"},
    {"toggle_hover_price", "Ctrl+Alt+H"},
    {"toggle_streamer_mode", "Ctrl+Alt+S"},
    {"measure_distance", "Ctrl+Alt+D"},
    {"focus_main", "Ctrl+Alt+R"},
    {"minimap_grow", "Ctrl+Alt+]"},
    {"minimap_shrink", "Ctrl+Alt+["},
}};

// name is also the canonical key text printed by key_name and is matched after lower-casing, so
// "Space" accepts "space". Aliases are compared as written against the lowered token, so they must
// be lower-case. A key's identity is its row index in KeyCode::index, so a row's position is part
// of what a KeyCode means.
struct NamedKey {
  std::string_view name;  // canonical text
  std::string_view code;  // UI Events code
  std::initializer_list<std::string_view> aliases;
};

// Scanned in this order. "+" has no row: it is the separator and cannot be bound.
const std::array<NamedKey, 32> kNamedKeys = {{
    {"=", "Equal", {"equal", "equals"}},
    {"-", "Minus", {"minus"}},
    {",", "Comma", {"comma"}},
    {".", "Period", {"period"}},
    {"/", "Slash", {"slash"}},
    {";", "Semicolon", {"semicolon"}},
    {"'", "Quote", {"quote"}},
    {"[", "BracketLeft", {"bracketleft"}},
    {"]", "BracketRight", {"bracketright"}},
    {"\\", "Backslash", {"backslash"}},
    {"`", "Backquote", {"backquote"}},
    {"Space", "Space", {"space"}},
    {"Enter", "Enter", {"enter", "return"}},
    {"Tab", "Tab", {"tab"}},
    {"Backspace", "Backspace", {"backspace"}},
    {"Escape", "Escape", {"escape", "esc"}},
    {"Insert", "Insert", {"insert", "ins"}},
    {"Delete", "Delete", {"delete", "del"}},
    {"Home", "Home", {"home"}},
    {"End", "End", {"end"}},
    {"PageUp", "PageUp", {"pageup", "pgup"}},
    {"PageDown", "PageDown", {"pagedown", "pgdn"}},
    {"Up", "ArrowUp", {"up", "arrowup"}},
    {"Down", "ArrowDown", {"down", "arrowdown"}},
    {"Left", "ArrowLeft", {"left", "arrowleft"}},
    {"Right", "ArrowRight", {"right", "arrowright"}},
    {"NumpadAdd", "NumpadAdd", {"numpadadd", "numadd"}},
    {"NumpadSubtract", "NumpadSubtract", {"numpadsubtract", "numsubtract"}},
    {"NumpadMultiply", "NumpadMultiply", {"numpadmultiply", "nummultiply"}},
    {"NumpadDivide", "NumpadDivide", {"numpaddivide", "numdivide"}},
    {"NumpadDecimal", "NumpadDecimal", {"numpaddecimal", "numdecimal"}},
    {"Pause", "Pause", {"pause"}},
}};

enum class Modifier { Ctrl, Alt, Shift, Win };

// Matches whole tokens only, already lower-cased by lower_token. For example "Control" arrives as
// "control" and gives Ctrl, "option" gives Alt and "super" gives Win. "ctrlx" matches nothing and
// falls through to key_of.
std::optional<Modifier> modifier_of(std::string_view token) {
  static constexpr std::string_view ctrl[] = {"ctl",          "ctrl",           "control",         "cmdorctrl",
                                              "cmdorcontrol", "commandorctrl", "commandorcontrol"};
  static constexpr std::string_view alt[] = {"alt", "option"};
  // "cmd" and "command" alone mean the logo key; only the joined words above mean Ctrl.
  static constexpr std::string_view win[] = {"win", "cmd", "meta", "super", "windows", "command"};
  for (auto w : ctrl)
    if (token == w) return Modifier::Ctrl;
  for (auto w : alt)
    if (token == w) return Modifier::Alt;
  if (token == "shift") return Modifier::Shift;
  for (auto w : win)
    if (token == w) return Modifier::Win;
  return std::nullopt;
}

// The characters with the Unicode White_Space property, as UTF-8.
constexpr std::string_view kWideSpaces[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Removes one whitespace character per round from an end, repeating until a round removes nothing,
// so mixed runs of ASCII and wide spaces are fully stripped; inner whitespace is kept.
// parse_accelerator calls this on the whole text and again on each piece between '+' signs, so
// "Ctrl + M" parses like "Ctrl+M".
std::string_view trim_unicode(std::string_view s) {
  for (bool changed = true; changed && !s.empty();) {
    changed = false;
    if (is_ascii_space(s.front())) {
      s.remove_prefix(1);
      changed = true;
      continue;
    }
    for (auto w : kWideSpaces) {
      if (s.starts_with(w)) {
        s.remove_prefix(w.size());
        changed = true;
        break;
      }
    }
  }
  for (bool changed = true; changed && !s.empty();) {
    changed = false;
    if (is_ascii_space(s.back())) {
      s.remove_suffix(1);
      changed = true;
      continue;
    }
    for (auto w : kWideSpaces) {
      if (s.ends_with(w)) {
        s.remove_suffix(w.size());
        changed = true;
        break;
      }
    }
  }
  return s;
}

// Lower-cases a piece for matching against the grammar's words, which are all ASCII. Besides the
// ASCII letters only one character lower-cases to ASCII under the Unicode mapping: the Kelvin sign,
// which becomes "k". Every other character stays as it is, and a token holding one can match no word.
std::string lower_token(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Comparing the three bytes at i lets the loop skip the two trailing bytes with i += 2; substr
  // clamps at the end, so a cut-off sequence just compares unequal.
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (s.substr(i, 3) == "\xE2\x84\xAA") {
      out.push_back('k');
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// One or two decimal digits, the two-digit form not beginning with "0".
std::optional<int> number_text(std::string_view s) {
  // For example "7" gives 7 and "24" gives 24, while "07", "100" and "" give nullopt; callers
  // apply their own range limits on top.
  if (s.size() == 1 && s[0] >= '0' && s[0] <= '9') return s[0] - '0';
  if (s.size() == 2 && s[0] >= '1' && s[0] <= '9' && s[1] >= '0' && s[1] <= '9') return (s[0] - '0') * 10 + (s[1] - '0');
  return std::nullopt;
}

bool is_letter(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Takes a lowered token and tries, in order: a lone letter or digit, the code forms "key<letter>"
// and "digit<d>", numpad digits, function keys, then the named-key table. "keym" and "m" both give
// Letter 12, "num3" gives Numpad 3, and "f13" gives Function 13. "numpadadd" fails both numpad
// prefixes because number_text refuses "add" and "padadd", and then matches the NumpadAdd row.
std::optional<KeyCode> key_of(std::string_view t) {
  using K = KeyCode::Kind;
  if (t.size() == 1 && is_letter(t[0])) return KeyCode{K::Letter, static_cast<uint8_t>(t[0] - 'a')};
  if (t.size() == 1 && is_digit(t[0])) return KeyCode{K::Digit, static_cast<uint8_t>(t[0] - '0')};
  if (t.size() == 4 && t.starts_with("key") && is_letter(t[3])) return KeyCode{K::Letter, static_cast<uint8_t>(t[3] - 'a')};
  if (t.size() == 6 && t.starts_with("digit") && is_digit(t[5])) return KeyCode{K::Digit, static_cast<uint8_t>(t[5] - '0')};
  if (t.starts_with("numpad")) {
    // number_text allows up to 99, so this bound keeps numpad keys to 0-9 and refuses "numpad10".
    if (auto n = number_text(t.substr(6)); n && *n <= 9) return KeyCode{K::Numpad, static_cast<uint8_t>(*n)};
  }
  if (t.starts_with("num")) {
    if (auto n = number_text(t.substr(3)); n && *n <= 9) return KeyCode{K::Numpad, static_cast<uint8_t>(*n)};
  }
  if (t.starts_with("f")) {
    // Refuses "f0" and anything above F24; the leading-zero rule in number_text also refuses
    // "f01".
    if (auto n = number_text(t.substr(1)); n && *n >= 1 && *n <= 24) return KeyCode{K::Function, static_cast<uint8_t>(*n)};
  }
  for (size_t row = 0; row < kNamedKeys.size(); ++row) {
    const auto& k = kNamedKeys[row];
    bool match = lower_token(k.name) == t;
    for (auto a : k.aliases) match = match || a == t;
    if (match) return KeyCode{K::Named, static_cast<uint8_t>(row)};
  }
  return std::nullopt;
}

// The key's text in canonical accelerators: an upper-case letter ("M"), a digit, "Numpad3", "F7",
// or the named row's name such as "[" or "PageUp". KeyCode::code gives the UI Events form instead
// ("KeyM", "BracketLeft").
std::string key_name(const KeyCode& k) {
  switch (k.kind) {
    case KeyCode::Kind::Letter: return std::string(1, static_cast<char>('A' + k.index));
    case KeyCode::Kind::Digit: return std::string(1, static_cast<char>('0' + k.index));
    case KeyCode::Kind::Numpad: return "Numpad" + std::to_string(k.index);
    case KeyCode::Kind::Function: return "F" + std::to_string(k.index);
    case KeyCode::Kind::Named: return std::string(kNamedKeys[k.index].name);
  }
  return {};
}

}  // namespace

// Matched against format_accelerator's output, so each entry has to be written in canonical
// modifier order; "shift+alt+tab" is parsed to "Alt+Shift+Tab" and refused.
const std::array<std::string_view, 14> kReservedAccelerators = {
    "Win+L",       "Ctrl+C",       "Ctrl+V",        "Ctrl+X",          "Ctrl+Z",
    "Ctrl+Y",      "Ctrl+A",       "Alt+F4",        "Alt+Tab",         "Alt+Escape",
    "Ctrl+Escape", "Alt+Shift+Tab", "Ctrl+Alt+Delete", "Ctrl+Shift+Escape",
};

// The value indexes kActionRows with no range check, so it must be a declared enumerator.
std::string_view hotkey_action_name(HotkeyAction action) { return kActionRows[static_cast<size_t>(action)].name; }

std::optional<HotkeyAction> hotkey_action_by_name(std::string_view name) {
  for (size_t i = 0; i < kActionRows.size(); ++i)
    if (kActionRows[i].name == name) return static_cast<HotkeyAction>(i);
  return std::nullopt;
}

std::string_view default_binding(HotkeyAction action) { return kActionRows[static_cast<size_t>(action)].binding; }

HotkeyMap default_hotkeys() {
  HotkeyMap m;
  for (auto a : kHotkeyActions) m.emplace(a, std::string(default_binding(a)));
  return m;
}

std::string KeyCode::code() const {
  switch (kind) {
    case Kind::Letter: return std::string("Key") + static_cast<char>('A' + index);
    case Kind::Digit: return std::string("Digit") + static_cast<char>('0' + index);
    case Kind::Numpad: return "Numpad" + std::to_string(index);
    case Kind::Function: return "F" + std::to_string(index);
    case Kind::Named: return std::string(kNamedKeys[index].code);
  }
  return {};
}

std::string_view accelerator_error_code(AcceleratorError error) {
  switch (error) {
    case AcceleratorError::Empty: return "empty";
    case AcceleratorError::TooLong: return "too_long";
    case AcceleratorError::EmptyToken: return "empty_token";
    case AcceleratorError::UnknownKey: return "unknown_key";
    case AcceleratorError::NoKey: return "no_key";
    case AcceleratorError::MultipleKeys: return "multiple_keys";
    case AcceleratorError::NoModifier: return "no_modifier";
    case AcceleratorError::Reserved: return "reserved";
  }
  return "unknown_key";
}

// Errors are checked in a fixed order: empty, too long, an empty or unknown piece, no key, several
// keys, no Ctrl/Alt/Win, and reserved. A repeated modifier is harmless, so "ctrl+ctrl+m" parses.
// Shift alone is not enough, so "Shift+A" is NoModifier. The reserved check runs on the canonical
// text, so "control + c" and "alt+ctrl+del" are refused as Reserved.
tl::expected<Accelerator, AcceleratorError> parse_accelerator(std::string_view text) {
  using tl::unexpected;
  std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty()) return unexpected(AcceleratorError::Empty);
  // Counts bytes of the trimmed text, so surrounding whitespace is free and a wide character
  // counts as several bytes.
  if (trimmed.size() > kMaxAcceleratorBytes) return unexpected(AcceleratorError::TooLong);

  Accelerator acc;
  // Keys are collected rather than stored at once, so a second key can be reported as MultipleKeys
  // after all pieces are read.
  std::vector<KeyCode> keys;
  size_t start = 0;
  for (;;) {
    size_t plus = trimmed.find('+', start);
    std::string_view piece = trimmed.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    piece = trim_unicode(piece);
    // A doubled, leading or trailing '+' gives an empty piece, as does a whitespace-only piece
    // such as in "Ctrl+ +M"; this is also why '+' cannot be a key.
    if (piece.empty()) return unexpected(AcceleratorError::EmptyToken);
    std::string token = lower_token(piece);
    if (auto m = modifier_of(token)) {
      switch (*m) {
        case Modifier::Ctrl: acc.ctrl = true; break;
        case Modifier::Alt: acc.alt = true; break;
        case Modifier::Shift: acc.shift = true; break;
        case Modifier::Win: acc.win = true; break;
      }
    } else if (auto k = key_of(token)) {
      keys.push_back(*k);
    } else {
      return unexpected(AcceleratorError::UnknownKey);
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (keys.empty()) return unexpected(AcceleratorError::NoKey);
  if (keys.size() > 1) return unexpected(AcceleratorError::MultipleKeys);
  if (!acc.ctrl && !acc.alt && !acc.win) return unexpected(AcceleratorError::NoModifier);
  acc.key = keys.front();
  std::string canonical = format_accelerator(acc);
  if (std::find(kReservedAccelerators.begin(), kReservedAccelerators.end(), canonical) != kReservedAccelerators.end())
    return unexpected(AcceleratorError::Reserved);
  return acc;
}

// Modifiers always print in the order Ctrl, Alt, Shift, Win, whatever order they were parsed in;
// alt, ctrl and Letter 12 give "Ctrl+Alt+M".
std::string format_accelerator(const Accelerator& a) {
  std::string out;
  if (a.ctrl) out += "Ctrl+";
  if (a.alt) out += "Alt+";
  if (a.shift) out += "Shift+";
  if (a.win) out += "Win+";
  out += key_name(a.key);
  return out;
}

namespace {
// nullopt when the action has no entry or its text is refused by parse_accelerator, reserved texts
// included; otherwise the text is printed again in canonical form, so "alt + ctrl + m" becomes
// "Ctrl+Alt+M".
std::optional<std::string> canonical_of(const HotkeyMap& m, HotkeyAction action) {
  auto it = m.find(action);
  if (it == m.end()) return std::nullopt;
  auto parsed = parse_accelerator(it->second);
  if (!parsed) return std::nullopt;
  return format_accelerator(*parsed);
}
}  // namespace

// Returns exactly one entry per action. Texts from bindings are never copied verbatim, only
// through canonical_of, and a refused binding falls through to the fallback's entry and then to
// the default.
HotkeyMap normalize_hotkeys(const HotkeyMap& bindings, const HotkeyMap* fallback) {
  HotkeyMap out;
  for (auto action : kHotkeyActions) {
    auto text = canonical_of(bindings, action);
    if (!text && fallback) text = canonical_of(*fallback, action);
    out.emplace(action, text ? std::move(*text) : std::string(default_binding(action)));
  }
  return out;
}

}  // namespace va
