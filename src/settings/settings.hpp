#pragma once
// The settings record: every preference of the user, as one plain value. It is loaded from the
// settings table whenever a component needs it, changed and stored through update_settings, and
// travels to the pages as one JSON document whose key order is the declaration order below.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "lib/language.hpp"
#include "settings/accelerator.hpp"
#include "settings/strict_json.hpp"

namespace va {

enum class MinimapOrientation : uint8_t { North, Heading };
enum class MinimapShape : uint8_t { Square, Circle };

struct MinimapPrefs {
  bool enabled = false;
  bool auto_show_in_raid = true;
  bool hide_in_menu = true;
  double opacity = 0.85;  // 0.25 to 1.0 after sanitize
  double zoom = 1.0;      // 0.5 to 4.0 after sanitize
  MinimapOrientation orientation = MinimapOrientation::North;
  MinimapShape shape = MinimapShape::Square;
  bool locked = true;
  bool operator==(const MinimapPrefs&) const = default;
};

struct PrivacyPrefs {
  bool telemetry = false;
  bool discord_presence = false;
  bool discord_hide_map = false;
  bool operator==(const PrivacyPrefs&) const = default;
};

struct AlertPrefs {
  bool desktop = true;
  bool sound = false;
  bool operator==(const AlertPrefs&) const = default;
};

struct PricePrefs {
  bool hover = false;
  uint32_t dwell_ms = 300;  // 150 to 800 after sanitize
  bool hotkey = true;
  bool shift_click = false;
  bool operator==(const PricePrefs&) const = default;
};

struct NeedsPrefs {
  // Station id to built level; std::string orders by bytes, as the document wants.
  std::map<std::string, uint32_t> hideout_levels;
  bool operator==(const NeedsPrefs&) const = default;
};

struct PhonePrefs {
  bool enabled = false;
  std::optional<std::string> bind_ip;
  bool operator==(const PhonePrefs&) const = default;
};

struct Settings {
  std::optional<std::filesystem::path> screenshots_dir;
  std::optional<std::filesystem::path> logs_dir;
  bool delete_screenshots = false;
  std::string language = "tr";
  bool first_run_done = false;
  Language game_language = Language::En;
  bool streamer_mode = false;
  MinimapPrefs minimap;
  HotkeyMap hotkeys = default_hotkeys();
  PrivacyPrefs privacy;
  AlertPrefs alerts;
  PricePrefs price;
  NeedsPrefs needs;
  PhonePrefs phone;
  bool operator==(const Settings&) const = default;
};

// Settings has value semantics; this is its copy, named for the places that hand a record on.
inline Settings clone_settings(const Settings& s) { return s; }

// Clamps the ranged values and completes the hotkey map; nothing else changes.
Settings sanitize_settings(Settings s);

// "en", "tr" or "ru".
std::string_view game_language_value(Language language);
std::optional<Language> language_from_code(std::string_view code);

// JSON writer: compact, keys in declaration order. Texts that are not valid UTF-8 have the bad
// bytes replaced so that a stray stored byte never keeps the record from reaching the pages.
nlohmann::ordered_json settings_to_json(const Settings& s);
nlohmann::ordered_json to_json(const MinimapPrefs& p);
nlohmann::ordered_json to_json(const PrivacyPrefs& p);
nlohmann::ordered_json to_json(const AlertPrefs& p);
nlohmann::ordered_json to_json(const PricePrefs& p);
nlohmann::ordered_json to_json(const NeedsPrefs& p);
nlohmann::ordered_json to_json(const PhonePrefs& p);
nlohmann::ordered_json hotkeys_to_json(const HotkeyMap& m);
std::string compact_json(const nlohmann::ordered_json& j);
inline std::string settings_json_text(const Settings& s) { return compact_json(settings_to_json(s)); }

// JSON reader. Object or array form; unknown keys skipped; a known key twice, a wrong type, an
// unknown enumeration word or a too long array rejects the whole value with a message naming the
// expected shape ("struct Settings", "struct MinimapPrefs", ...).
using ReadResult = tl::expected<void, std::string>;

// How hotkey names outside the thirteen actions are treated: a saved document refuses them, a
// stored row (which an older or newer version may have written) skips them.
enum class UnknownHotkeyNames { Refuse, Skip };

tl::expected<Settings, std::string> read_settings_document(const JsonNode& node);
tl::expected<Settings, std::string> read_settings_document_text(std::string_view text);

tl::expected<MinimapPrefs, std::string> read_minimap_json(const JsonNode& node);
tl::expected<PrivacyPrefs, std::string> read_privacy_json(const JsonNode& node);
tl::expected<AlertPrefs, std::string> read_alerts_json(const JsonNode& node);
tl::expected<PricePrefs, std::string> read_price_json(const JsonNode& node);
tl::expected<NeedsPrefs, std::string> read_needs_json(const JsonNode& node);
tl::expected<PhonePrefs, std::string> read_phone_json(const JsonNode& node);
// An object whose values are all strings; a name given twice keeps its later value. The map is
// returned as read, not yet normalised.
tl::expected<HotkeyMap, std::string> read_hotkeys_json(const JsonNode& node, UnknownHotkeyNames unknown);

}  // namespace va
