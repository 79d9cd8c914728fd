/*
 * Checks the hotkey accelerator grammar: parsing, the canonical text written by
 * format_accelerator, key codes, the default bindings with their action names, and
 * normalize_hotkeys. The main table comes from a JSON file under VA_SOURCE_DIR; each case carries
 * either a canonical text or an error code. Canonical output must be a fixed point: parsing it and
 * formatting again gives the same text.
 */
#include "settings/accelerator.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

using namespace va;

namespace {

nlohmann::json accelerator_cases() {
  // nlohmann::json::parse throws on a missing or malformed file, which fails the test that calls
  // this.
  std::ifstream in(std::string(VA_SOURCE_DIR) + "/tests/data/accelerators.json");
  return nlohmann::json::parse(in);
}

}  // namespace

// The shared table: every case gives its canonical text or its refusal code, and a canonical text
// parses back to itself.
TEST(Accelerator, SharedCaseTable) {
  auto data = accelerator_cases();
  // Guards against a truncated or empty table silently passing.
  ASSERT_GT(data["cases"].size(), 40u);
  for (const auto& c : data["cases"]) {
    std::string text = c["text"];
    auto parsed = parse_accelerator(text);
    if (c.contains("canonical")) {
      ASSERT_TRUE(parsed) << "'" << text << "' refused with " << accelerator_error_code(parsed.error());
      std::string canonical = format_accelerator(*parsed);
      EXPECT_EQ(canonical, c["canonical"].get<std::string>()) << text;
      // Re-parsing the canonical text must succeed and format back to the same string.
      auto again = parse_accelerator(canonical);
      ASSERT_TRUE(again) << canonical;
      EXPECT_EQ(format_accelerator(*again), canonical);
    } else {
      // The streamed message is built only when the assertion fails, that is when parsed does hold
      // a value.
      ASSERT_FALSE(parsed) << "'" << text << "' accepted as " << format_accelerator(*parsed);
      EXPECT_EQ(accelerator_error_code(parsed.error()), c["error"].get<std::string>()) << text;
    }
  }
}

TEST(Accelerator, KeyCodesAndDefaults) {
  auto a = parse_accelerator("Ctrl+Alt+BracketLeft");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->key.code(), "BracketLeft");
  // Input is case-insensitive, and short names map to codes: up to ArrowUp, m to KeyM, num3 to
  // Numpad3.
  EXPECT_EQ(parse_accelerator("ctrl+alt+up")->key.code(), "ArrowUp");
  EXPECT_EQ(parse_accelerator("ctrl+alt+m")->key.code(), "KeyM");
  EXPECT_EQ(parse_accelerator("ctrl+alt+num3")->key.code(), "Numpad3");

  // Every default binding is accepted and already canonical; names map both ways.
  auto defaults = default_hotkeys();
  // There are 13 actions, and each has a default binding.
  ASSERT_EQ(defaults.size(), 13u);
  for (auto action : kHotkeyActions) {
    auto p = parse_accelerator(defaults.at(action));
    ASSERT_TRUE(p) << defaults.at(action);
    EXPECT_EQ(format_accelerator(*p), defaults.at(action));
    EXPECT_EQ(hotkey_action_by_name(hotkey_action_name(action)), action);
  }
  EXPECT_EQ(defaults.at(HotkeyAction::MinimapZoomIn), "Ctrl+Alt+=");
  EXPECT_EQ(hotkey_action_name(HotkeyAction::MinimapShrink), "minimap_shrink");
  // Action-name lookup is case-sensitive.
  EXPECT_FALSE(hotkey_action_by_name("Toggle_minimap"));
  // Each reserved combination is refused with the Reserved error rather than a syntax error.
  for (auto reserved : kReservedAccelerators) {
    auto p = parse_accelerator(reserved);
    ASSERT_FALSE(p) << reserved;
    EXPECT_EQ(p.error(), AcceleratorError::Reserved);
  }
}

TEST(Accelerator, NormalizeCompletesWithFallbackThenDefault) {
  EXPECT_EQ(normalize_hotkeys({}), default_hotkeys());

  HotkeyMap bindings{{HotkeyAction::ToggleMinimap, "not a key"}, {HotkeyAction::NextFloor, "alt+ctrl+n"}};
  HotkeyMap fallback{{HotkeyAction::ToggleMinimap, "ctrl+shift+m"}, {HotkeyAction::NextFloor, "ctrl+alt+x"}};

  // ToggleMinimap's "not a key" falls back to the fallback map, written canonically. NextFloor's
  // valid "alt+ctrl+n" is kept with its modifiers reordered. Actions missing from bindings get
  // their defaults, filling all 13.
  auto with = normalize_hotkeys(bindings, &fallback);
  EXPECT_EQ(with.at(HotkeyAction::ToggleMinimap), "Ctrl+Shift+M");
  EXPECT_EQ(with.at(HotkeyAction::NextFloor), "Ctrl+Alt+N");
  EXPECT_EQ(with.at(HotkeyAction::FocusMain), "Ctrl+Alt+R");
  EXPECT_EQ(with.size(), 13u);

  auto without = normalize_hotkeys(bindings);
  // Without a fallback map, an unreadable binding goes straight to the default.
  EXPECT_EQ(without.at(HotkeyAction::ToggleMinimap), "Ctrl+Alt+M");

  // A fallback that does not parse either gives way to the default; the arguments stay unchanged.
  HotkeyMap bad_fallback{{HotkeyAction::ToggleMinimap, "Ctrl+C"}};
  EXPECT_EQ(normalize_hotkeys(bindings, &bad_fallback).at(HotkeyAction::ToggleMinimap), "Ctrl+Alt+M");
  EXPECT_EQ(bindings.at(HotkeyAction::ToggleMinimap), "not a key");
}
