/*
 * Converts the Settings record and its preference groups to and from JSON, and clamps out-of-range
 * values. The writers build nlohmann ordered_json objects whose keys and enum words match the
 * reader's tables, so written output reads back. Reading walks a JsonNode: each reader lists its
 * fields as name and lambda pairs, each lambda writing into a target captured by reference.
 * read_struct matches object keys or array positions to that table and adds field and struct names
 * to error messages. Reading stores values as given; sanitize_settings is the separate step that
 * clamps them and normalizes hotkeys.
 */
#include "settings/settings.hpp"

#include <cmath>
#include <functional>
#include <span>
#include <vector>

#include <fmt/format.h>

namespace va {

// Afterwards opacity is within 0.25-1.0, zoom within 0.5-4.0 and dwell within 150-800 ms. For
// example opacity 0.1 becomes 0.25, zoom 6 becomes 4.0, dwell 90 becomes 150 and 1200 becomes 800.
// Hotkeys are normalized with no fallback, so a missing or unparsable binding takes its default.
Settings sanitize_settings(Settings s) {
  // A value that is not finite is replaced by the default, not clamped: +inf gives 0.85, not 1.0.
  double& op = s.minimap.opacity;
  op = std::isfinite(op) ? std::min(std::max(op, 0.25), 1.0) : 0.85;
  double& zoom = s.minimap.zoom;
  zoom = std::isfinite(zoom) ? std::min(std::max(zoom, 0.5), 4.0) : 1.0;
  uint32_t& dwell = s.price.dwell_ms;
  if (dwell < 151) dwell = 150;
  if (dwell >= 800) dwell = 800;
  s.hotkeys = normalize_hotkeys(s.hotkeys);
  return s;
}

// Inverse of language_from_code for the three languages; the final return only covers a value
// outside the enum.
std::string_view game_language_value(Language language) {
  switch (language) {
    case Language::En: return "en";
    case Language::Tr: return "tr";
    case Language::Ru: return "ru";
  }
  return "en";
}

std::optional<Language> language_from_code(std::string_view code) {
  if (code == "en") return Language::En;
  if (code == "tr") return Language::Tr;
  if (code == "ru") return Language::Ru;
  return std::nullopt;
}

namespace {

// Any value other than North prints "heading" and any other than Square prints "circle"; these are
// the same words read_enum accepts below.
std::string_view orientation_word(MinimapOrientation o) { return o == MinimapOrientation::North ? "north" : "heading"; }
std::string_view shape_word(MinimapShape s) { return s == MinimapShape::Square ? "square" : "circle"; }

// nullopt is written as JSON null, which read_optional_text reads back as an empty optional.
nlohmann::ordered_json optional_text(const std::optional<std::string>& s) {
  return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr);
}
nlohmann::ordered_json optional_path(const std::optional<std::filesystem::path>& p) {
  return p ? nlohmann::ordered_json(p->string()) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json to_json(const MinimapPrefs& p) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["enabled"] = p.enabled;
  j["auto_show_in_raid"] = p.auto_show_in_raid;
  j["hide_in_menu"] = p.hide_in_menu;
  j["opacity"] = p.opacity;  // a value that is not finite is written as null
  j["zoom"] = p.zoom;
  j["orientation"] = orientation_word(p.orientation);
  j["shape"] = shape_word(p.shape);
  j["locked"] = p.locked;
  return j;
}

nlohmann::ordered_json to_json(const PrivacyPrefs& p) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["telemetry"] = p.telemetry;
  j["discord_presence"] = p.discord_presence;
  j["discord_hide_map"] = p.discord_hide_map;
  return j;
}

nlohmann::ordered_json to_json(const AlertPrefs& p) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["desktop"] = p.desktop;
  j["sound"] = p.sound;
  return j;
}

nlohmann::ordered_json to_json(const PricePrefs& p) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["hover"] = p.hover;
  j["dwell_ms"] = p.dwell_ms;
  j["hotkey"] = p.hotkey;
  j["shift_click"] = p.shift_click;
  return j;
}

// std::map iterates ids in sorted order, so the object's keys come out sorted by id.
nlohmann::ordered_json to_json(const NeedsPrefs& p) {
  nlohmann::ordered_json levels = nlohmann::ordered_json::object();
  for (const auto& [id, level] : p.hideout_levels) levels[id] = level;
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["hideout_levels"] = std::move(levels);
  return j;
}

nlohmann::ordered_json to_json(const PhonePrefs& p) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["enabled"] = p.enabled;
  j["bind_ip"] = optional_text(p.bind_ip);
  return j;
}

// Keys follow the map's enum order; texts are written as stored, without being made canonical
// here.
nlohmann::ordered_json hotkeys_to_json(const HotkeyMap& m) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [action, text] : m) j[std::string(hotkey_action_name(action))] = text;
  return j;
}

// The key order here fixes the order in the JSON text. language is written as free text, while
// game_language goes through its word.
nlohmann::ordered_json settings_to_json(const Settings& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["screenshots_dir"] = optional_path(s.screenshots_dir);
  j["logs_dir"] = optional_path(s.logs_dir);
  j["delete_screenshots"] = s.delete_screenshots;
  j["language"] = s.language;
  j["first_run_done"] = s.first_run_done;
  j["game_language"] = game_language_value(s.game_language);
  j["streamer_mode"] = s.streamer_mode;
  j["minimap"] = to_json(s.minimap);
  j["hotkeys"] = hotkeys_to_json(s.hotkeys);
  j["privacy"] = to_json(s.privacy);
  j["alerts"] = to_json(s.alerts);
  j["price"] = to_json(s.price);
  j["needs"] = to_json(s.needs);
  j["phone"] = to_json(s.phone);
  return j;
}

// dump(-1) writes with no newlines or indentation, so the indent character is unused. false keeps
// non-ASCII as UTF-8, and the replace handler substitutes invalid UTF-8 instead of throwing.
std::string compact_json(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

using K = JsonNode::Kind;
using Err = tl::unexpected<std::string>;

// Produces, for example, "invalid type: <describe()>, expected a boolean"; read_struct appends the
// field and struct names.
std::string invalid_type(const JsonNode& n, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", n.describe(), expected);
}

ReadResult read_bool(const JsonNode& n, bool& out) {
  if (n.kind != K::Bool) return Err(invalid_type(n, "a boolean"));
  out = n.boolean;
  return {};
}

// Any number kind is accepted and converted with as_double.
ReadResult read_f64(const JsonNode& n, double& out) {
  if (!n.is_number()) return Err(invalid_type(n, "f64"));
  out = n.as_double();
  return {};
}

// A whole number written without fraction or exponent, 0 to 4,294,967,295.
ReadResult read_u32(const JsonNode& n, uint32_t& out) {
  // Only a Uint node can succeed. 4294967296 is refused as out of range, an Int node is refused
  // with its value in the message, and any other kind gets invalid type.
  if (n.kind == K::Uint) {
    if (n.uint_value > 0xFFFFFFFFull) return Err(fmt::format("invalid value: integer `{}`, expected u32", n.uint_value));
    out = static_cast<uint32_t>(n.uint_value);
    return {};
  }
  if (n.kind == K::Int) return Err(fmt::format("invalid value: integer `{}`, expected u32", n.int_value));
  return Err(invalid_type(n, "u32"));
}

ReadResult read_text(const JsonNode& n, std::string& out) {
  if (n.kind != K::String) return Err(invalid_type(n, "a string"));
  out = n.text;
  return {};
}

// Null clears any earlier value in out; anything other than null or a string is refused.
ReadResult read_optional_text(const JsonNode& n, std::optional<std::string>& out) {
  if (n.kind == K::Null) {
    out.reset();
    return {};
  }
  if (n.kind != K::String) return Err(invalid_type(n, "a string or null"));
  out = n.text;
  return {};
}

// Reads into a local first, so on error out keeps its previous value.
ReadResult read_optional_path(const JsonNode& n, std::optional<std::filesystem::path>& out) {
  std::optional<std::string> text;
  if (auto r = read_optional_text(n, text); !r) return r;
  if (text)
    out = std::filesystem::path(*text);
  else
    out.reset();
  return {};
}

// The word as a string, or an object with the word as its single key and null as its value.
template <class E>
ReadResult read_enum(const JsonNode& n, std::initializer_list<std::pair<std::string_view, E>> words,
                     std::string_view type_name, E& out) {
  // Points into n for this call only. The object form accepts for example {"north": null}; an
  // object with a non-null value or with two keys is an invalid type.
  const std::string* word = nullptr;
  if (n.kind == K::String) {
    word = &n.text;
  } else if (n.kind == K::Object && n.members.size() == 1 && n.members[0].second.kind == K::Null) {
    word = &n.members[0].first;
  } else {
    return Err(invalid_type(n, fmt::format("enum {}", type_name)));
  }
  for (const auto& [w, value] : words) {
    if (*word == w) {
      out = value;
      return {};
    }
  }
  // Builds the list of accepted words for the message, such as "`en` or `tr` or `ru`"; out stays
  // untouched on failure.
  std::string expected;
  for (const auto& [w, value] : words) expected += (expected.empty() ? "`" : " or `") + std::string(w) + "`";
  return Err(fmt::format("unknown variant `{}`, expected {}", *word, expected));
}

// read captures its target by reference, so a Field table must not outlive the object it fills;
// each reader here keeps its table local.
struct Field {
  std::string_view name;
  std::function<ReadResult(const JsonNode&)> read;
};

// Object form: known keys set their field, unknown keys are skipped, a known key given twice is an
// error. Array form: the fields in declaration order, possibly stopping early, never longer.
ReadResult read_struct(const JsonNode& n, std::string_view struct_name, std::span<const Field> fields) {
  // Wraps a field's error, for example "... expected a boolean (field `sound` of struct
  // AlertPrefs)". A nested group's message already carries its own suffix, so suffixes stack from
  // inner to outer.
  auto in_field = [&](std::string_view field, const std::string& msg) {
    return Err(fmt::format("{} (field `{}` of struct {})", msg, field, struct_name));
  };
  if (n.kind == K::Object) {
    // One flag per field, indexed like fields, to catch a key given twice. Missing keys leave the
    // target's default in place, and fields read before a failure stay written.
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, value] : n.members) {
      for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].name != key) continue;
        if (seen[i]) return Err(fmt::format("duplicate field `{}` in struct {}", key, struct_name));
        seen[i] = true;
        if (auto r = fields[i].read(value); !r) return in_field(key, r.error());
        break;
      }
    }
    return {};
  }
  if (n.kind == K::Array) {
    // AlertPrefs from [true] sets only desktop, and from [true,false] sets both. Three items give
    // "invalid length 3, expected struct AlertPrefs with 2 elements".
    if (n.items.size() > fields.size())
      return Err(fmt::format("invalid length {}, expected struct {} with {} elements", n.items.size(), struct_name,
                             fields.size()));
    for (size_t i = 0; i < n.items.size(); ++i)
      if (auto r = fields[i].read(n.items[i]); !r) return in_field(fields[i].name, r.error());
    return {};
  }
  return Err(invalid_type(n, fmt::format("struct {}", struct_name)));
}

// Table order is the array-form order and matches the key order of to_json(MinimapPrefs).
ReadResult read_minimap_into(const JsonNode& n, MinimapPrefs& p) {
  const Field fields[] = {
      {"enabled", [&](const JsonNode& v) { return read_bool(v, p.enabled); }},
      {"auto_show_in_raid", [&](const JsonNode& v) { return read_bool(v, p.auto_show_in_raid); }},
      {"hide_in_menu", [&](const JsonNode& v) { return read_bool(v, p.hide_in_menu); }},
      {"opacity", [&](const JsonNode& v) { return read_f64(v, p.opacity); }},
      {"zoom", [&](const JsonNode& v) { return read_f64(v, p.zoom); }},
      {"orientation",
       [&](const JsonNode& v) {
         return read_enum<MinimapOrientation>(
             v, {{"north", MinimapOrientation::North}, {"heading", MinimapOrientation::Heading}}, "MinimapOrientation",
             p.orientation);
       }},
      {"shape",
       [&](const JsonNode& v) {
         return read_enum<MinimapShape>(v, {{"square", MinimapShape::Square}, {"circle", MinimapShape::Circle}},
                                        "MinimapShape", p.shape);
       }},
      {"locked", [&](const JsonNode& v) { return read_bool(v, p.locked); }},
  };
  return read_struct(n, "MinimapPrefs", fields);
}

ReadResult read_privacy_into(const JsonNode& n, PrivacyPrefs& p) {
  const Field fields[] = {
      {"telemetry", [&](const JsonNode& v) { return read_bool(v, p.telemetry); }},
      {"discord_presence", [&](const JsonNode& v) { return read_bool(v, p.discord_presence); }},
      {"discord_hide_map", [&](const JsonNode& v) { return read_bool(v, p.discord_hide_map); }},
  };
  return read_struct(n, "PrivacyPrefs", fields);
}

ReadResult read_alerts_into(const JsonNode& n, AlertPrefs& p) {
  const Field fields[] = {
      {"desktop", [&](const JsonNode& v) { return read_bool(v, p.desktop); }},
      {"sound", [&](const JsonNode& v) { return read_bool(v, p.sound); }},
  };
  return read_struct(n, "AlertPrefs", fields);
}

ReadResult read_price_into(const JsonNode& n, PricePrefs& p) {
  const Field fields[] = {
      {"hover", [&](const JsonNode& v) { return read_bool(v, p.hover); }},
      {"dwell_ms", [&](const JsonNode& v) { return read_u32(v, p.dwell_ms); }},
      {"hotkey", [&](const JsonNode& v) { return read_bool(v, p.hotkey); }},
      {"shift_click", [&](const JsonNode& v) { return read_bool(v, p.shift_click); }},
  };
  return read_struct(n, "PricePrefs", fields);
}

// Builds a fresh map and assigns it only after every level reads, so a bad value leaves out
// unchanged.
ReadResult read_levels(const JsonNode& n, std::map<std::string, uint32_t>& out) {
  if (n.kind != K::Object) return Err(invalid_type(n, "a map"));
  std::map<std::string, uint32_t> levels;
  for (const auto& [id, value] : n.members) {
    uint32_t level = 0;
    if (auto r = read_u32(value, level); !r) return r;
    levels[id] = level;  // a station id given twice keeps its later level
  }
  out = std::move(levels);
  return {};
}

ReadResult read_needs_into(const JsonNode& n, NeedsPrefs& p) {
  const Field fields[] = {
      {"hideout_levels", [&](const JsonNode& v) { return read_levels(v, p.hideout_levels); }},
  };
  return read_struct(n, "NeedsPrefs", fields);
}

ReadResult read_phone_into(const JsonNode& n, PhonePrefs& p) {
  const Field fields[] = {
      {"enabled", [&](const JsonNode& v) { return read_bool(v, p.enabled); }},
      {"bind_ip", [&](const JsonNode& v) { return read_optional_text(v, p.bind_ip); }},
  };
  return read_struct(n, "PhonePrefs", fields);
}

// The string check comes before the name lookup, so even in Skip mode an unknown name with a
// non-string value is an error. Binding texts are stored unparsed, and the new map replaces out
// only on success.
ReadResult read_hotkeys_into(const JsonNode& n, HotkeyMap& out, UnknownHotkeyNames unknown) {
  if (n.kind != K::Object) return Err(invalid_type(n, "a map"));
  HotkeyMap m;
  for (const auto& [name, value] : n.members) {
    if (value.kind != K::String) return Err(invalid_type(value, "a string"));
    auto action = hotkey_action_by_name(name);
    if (!action) {
      if (unknown == UnknownHotkeyNames::Skip) continue;
      return Err(fmt::format("unknown variant `{}`, expected one of the hotkey actions", name));
    }
    m[*action] = value.text;  // an action given twice keeps its later binding
  }
  out = std::move(m);
  return {};
}

// Default-constructs T so fields absent from the JSON keep their defaults, and returns it only if
// the reader succeeds.
template <class T>
tl::expected<T, std::string> read_group(const JsonNode& n, ReadResult (*reader)(const JsonNode&, T&)) {
  T value;
  if (auto r = reader(n, value); !r) return Err(r.error());
  return value;
}

}  // namespace

// Top-level reader: unknown hotkey names are refused, absent fields keep Settings' defaults, and
// no clamping is done.
tl::expected<Settings, std::string> read_settings_document(const JsonNode& n) {
  Settings s;
  const Field fields[] = {
      {"screenshots_dir", [&](const JsonNode& v) { return read_optional_path(v, s.screenshots_dir); }},
      {"logs_dir", [&](const JsonNode& v) { return read_optional_path(v, s.logs_dir); }},
      {"delete_screenshots", [&](const JsonNode& v) { return read_bool(v, s.delete_screenshots); }},
      {"language", [&](const JsonNode& v) { return read_text(v, s.language); }},
      {"first_run_done", [&](const JsonNode& v) { return read_bool(v, s.first_run_done); }},
      {"game_language",
       [&](const JsonNode& v) {
         return read_enum<Language>(v, {{"en", Language::En}, {"tr", Language::Tr}, {"ru", Language::Ru}}, "Language",
                                    s.game_language);
       }},
      {"streamer_mode", [&](const JsonNode& v) { return read_bool(v, s.streamer_mode); }},
      {"minimap", [&](const JsonNode& v) { return read_minimap_into(v, s.minimap); }},
      {"hotkeys", [&](const JsonNode& v) { return read_hotkeys_into(v, s.hotkeys, UnknownHotkeyNames::Refuse); }},
      {"privacy", [&](const JsonNode& v) { return read_privacy_into(v, s.privacy); }},
      {"alerts", [&](const JsonNode& v) { return read_alerts_into(v, s.alerts); }},
      {"price", [&](const JsonNode& v) { return read_price_into(v, s.price); }},
      {"needs", [&](const JsonNode& v) { return read_needs_into(v, s.needs); }},
      {"phone", [&](const JsonNode& v) { return read_phone_into(v, s.phone); }},
  };
  if (auto r = read_struct(n, "Settings", fields); !r) return Err(r.error());
  return s;
}

// A parse failure's message is passed through unchanged.
tl::expected<Settings, std::string> read_settings_document_text(std::string_view text) {
  auto node = parse_strict_json(text);
  if (!node) return Err(node.error());
  return read_settings_document(*node);
}

tl::expected<MinimapPrefs, std::string> read_minimap_json(const JsonNode& n) { return read_group(n, &read_minimap_into); }
tl::expected<PrivacyPrefs, std::string> read_privacy_json(const JsonNode& n) { return read_group(n, &read_privacy_into); }
tl::expected<AlertPrefs, std::string> read_alerts_json(const JsonNode& n) { return read_group(n, &read_alerts_into); }
tl::expected<PricePrefs, std::string> read_price_json(const JsonNode& n) { return read_group(n, &read_price_into); }
tl::expected<NeedsPrefs, std::string> read_needs_json(const JsonNode& n) { return read_group(n, &read_needs_into); }
tl::expected<PhonePrefs, std::string> read_phone_json(const JsonNode& n) { return read_group(n, &read_phone_into); }

// The caller chooses whether unknown action names are skipped or refused.
tl::expected<HotkeyMap, std::string> read_hotkeys_json(const JsonNode& n, UnknownHotkeyNames unknown) {
  HotkeyMap m;
  if (auto r = read_hotkeys_into(n, m, unknown); !r) return Err(r.error());
  return m;
}

}  // namespace va
