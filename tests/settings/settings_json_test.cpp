/*
 * Tests the settings record's JSON handling and the clamping that sanitize_settings applies. It
 * covers written output order and number formatting, the strict parser's limits, the per-group
 * readers (minimap, price, needs, phone) and whole-document reading in both object and positional
 * array forms. The helpers run parse_strict_json and then a group reader. minimap() expects
 * success and returns defaults on failure so later checks still run; the *_error helpers return
 * the first error, or an empty string on success.
 */
#include "settings/settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace va;

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Reports failures through EXPECT rather than ASSERT and returns defaults, so one bad case does
// not stop the test.
MinimapPrefs minimap(std::string_view text) {
  auto node = parse_strict_json(text);
  EXPECT_TRUE(node) << text;
  auto m = read_minimap_json(*node);
  EXPECT_TRUE(m) << text << ": " << m.error();
  return m ? *m : MinimapPrefs{};
}

// Returns the parser's error if the text is not JSON, otherwise the reader's error, and an empty
// string when both succeed.
std::string minimap_error(std::string_view text) {
  auto node = parse_strict_json(text);
  if (!node) return node.error();
  auto m = read_minimap_json(*node);
  return m ? std::string() : m.error();
}

std::string price_error(std::string_view text) {
  auto node = parse_strict_json(text);
  if (!node) return node.error();
  auto m = read_price_json(*node);
  return m ? std::string() : m.error();
}
}  // namespace

TEST(SettingsSanitize, ClampsAndReplacesNonFinite) {
  struct Case {
    double in, opacity;
  };
  // Non-finite opacity becomes 0.85; finite values are clamped to [0.25, 1.0], so 0.1 becomes 0.25
  // and 5 becomes 1.0.
  for (auto c : std::initializer_list<Case>{{kNaN, 0.85}, {kInf, 0.85}, {-kInf, 0.85}, {0.1, 0.25}, {5, 1.0}, {0.25, 0.25}, {1.0, 1.0}, {0.5, 0.5}}) {
    Settings s;
    s.minimap.opacity = c.in;
    EXPECT_EQ(sanitize_settings(s).minimap.opacity, c.opacity) << c.in;
  }
  // This loop reuses Case, with its opacity field holding the expected zoom: non-finite gives 1.0,
  // and finite values are clamped to [0.5, 4.0].
  for (auto c : std::initializer_list<Case>{{kInf, 1.0}, {kNaN, 1.0}, {0.2, 0.5}, {10, 4.0}, {2.5, 2.5}}) {
    Settings s;
    s.minimap.zoom = c.in;
    EXPECT_EQ(sanitize_settings(s).minimap.zoom, c.opacity) << c.in;
  }
  struct Dwell {
    uint32_t in, out;
  };
  // The dwell time is clamped to [150, 800] ms, so 0 becomes 150 and 5000 becomes 800.
  for (auto c : std::initializer_list<Dwell>{{0, 150}, {150, 150}, {151, 151}, {799, 799}, {800, 800}, {5000, 800}}) {
    Settings s;
    s.price.dwell_ms = c.in;
    EXPECT_EQ(sanitize_settings(s).price.dwell_ms, c.out) << c.in;
  }
  Settings s;
  // Sanitising completes the map to all 13 actions. It canonicalises the valid "alt+ctrl+n" and
  // replaces the refused "Shift+Q" with the default.
  s.hotkeys = {{HotkeyAction::NextFloor, "alt+ctrl+n"}, {HotkeyAction::FocusMain, "Shift+Q"}};
  auto clean = sanitize_settings(s);
  EXPECT_EQ(clean.hotkeys.size(), 13u);
  EXPECT_EQ(clean.hotkeys.at(HotkeyAction::NextFloor), "Ctrl+Alt+N");
  EXPECT_EQ(clean.hotkeys.at(HotkeyAction::FocusMain), "Ctrl+Alt+R");
}

TEST(SettingsJson, WritesDefaultsInDeclarationOrder) {
  Settings s;
  std::string text = settings_json_text(s);
  std::string hotkeys = compact_json(hotkeys_to_json(default_hotkeys()));
  // Absent paths are written as null, fields follow declaration order, and a whole-number double
  // is written with ".0".
  EXPECT_EQ(text,
            "{\"screenshots_dir\":null,\"logs_dir\":null,\"delete_screenshots\":false,\"language\":\"tr\","
            "\"first_run_done\":false,\"game_language\":\"en\",\"streamer_mode\":false,\"minimap\":{\"enabled\":false,"
            "\"auto_show_in_raid\":true,\"hide_in_menu\":true,\"opacity\":0.85,\"zoom\":1.0,\"orientation\":\"north\","
            "\"shape\":\"square\",\"locked\":true},\"hotkeys\":" +
                hotkeys +
                ",\"privacy\":{\"telemetry\":false,\"discord_presence\":false,\"discord_hide_map\":false},"
                "\"alerts\":{\"desktop\":true,\"sound\":false},\"price\":{\"hover\":false,\"dwell_ms\":300,\"hotkey\":"
                "true,\"shift_click\":false},\"needs\":{\"hideout_levels\":{}},\"phone\":{\"enabled\":false,\"bind_ip\":"
                "null}}");
  EXPECT_TRUE(hotkeys.starts_with("{\"toggle_minimap\":\"Ctrl+Alt+M\",\"toggle_click_through\":\"Ctrl+Alt+T\","));
  EXPECT_TRUE(hotkeys.ends_with("\"minimap_grow\":\"Ctrl+Alt+]\",\"minimap_shrink\":\"Ctrl+Alt+[\"}"));

  // hideout_levels keys are strings, written in string order, so "10" comes before "2".
  s.needs.hideout_levels = {{"2", 1}, {"10", 3}};
  s.logs_dir = "/home/u/Velgan Derozivo/Logs";
  s.language = "ру";
  s.minimap.zoom = 2.0;
  auto j = settings_to_json(s);
  EXPECT_EQ(compact_json(j["needs"]), "{\"hideout_levels\":{\"10\":3,\"2\":1}}");
  EXPECT_EQ(j["logs_dir"], "/home/u/Velgan Derozivo/Logs");
  EXPECT_NE(compact_json(j).find("\"language\":\"ру\""), std::string::npos);  // UTF-8, not escaped
  EXPECT_EQ(compact_json(j["minimap"]["zoom"]), "2.0");

  // The written document reads back to the same record.
  auto back = read_settings_document_text(settings_json_text(s));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
}

TEST(SettingsJson, GroupReadingRules) {
  // Missing fields take their defaults.
  auto z = minimap("{\"zoom\":2}");
  EXPECT_EQ(z.zoom, 2.0);
  EXPECT_EQ(z.opacity, 0.85);
  EXPECT_TRUE(z.locked);

  // In array form, elements fill fields in declaration order; here only enabled is given.
  auto arr = minimap("[true]");
  EXPECT_TRUE(arr.enabled);
  EXPECT_TRUE(arr.auto_show_in_raid);
  EXPECT_EQ(arr.shape, MinimapShape::Square);

  // Unknown keys are skipped whatever their value, nested arrays and objects included.
  EXPECT_EQ(minimap("{\"only_unknown\":[1,{\"x\":2}]}"), MinimapPrefs{});
  // Enums accept either a lowercase name or an object with that name as its only key and null as
  // its value.
  EXPECT_EQ(minimap("{\"orientation\":{\"heading\":null}}").orientation, MinimapOrientation::Heading);
  EXPECT_EQ(minimap(" \t\r\n{\"opacity\":1}\n").opacity, 1.0);
  EXPECT_EQ(minimap("{\"unknown\":1,\"unknown\":2}"), MinimapPrefs{});  // unknown keys are skipped, twice too

  // A known field given twice is an error, unlike a repeated unknown key.
  auto duplicate = minimap_error("{\"zoom\":2,\"zoom\":3}");
  EXPECT_NE(duplicate.find("duplicate field `zoom`"), std::string::npos) << duplicate;

  struct Bad {
    const char* text;
    const char* contains;
  };
  // The refused inputs are: a quoted number; nine array elements for eight fields; a capitalised
  // variant; a tagged variant with a non-null value or two keys; 1 or "true" for a boolean; a
  // scalar or null document; trailing text or a second value; and a leading byte-order mark.
  for (auto c : std::initializer_list<Bad>{
           {"{\"opacity\":\"0.5\"}", "expected f64"},
           {"[true,true,true,0.5,1,\"north\",\"square\",true,1]", "struct MinimapPrefs"},
           {"{\"orientation\":\"Heading\"}", "unknown variant `Heading`"},
           {"{\"orientation\":{\"heading\":1}}", "MinimapOrientation"},
           {"{\"orientation\":{\"heading\":null,\"north\":null}}", "MinimapOrientation"},
           {"{\"enabled\":1}", "boolean"},
           {"{\"enabled\":\"true\"}", "boolean"},
           {"5", "struct MinimapPrefs"},
           {"null", "struct MinimapPrefs"},
           {"\"x\"", "struct MinimapPrefs"},
           {"{\"zoom\":2} x", ""},
           {"{\"zoom\":2}{}", ""},
           {"\xEF\xBB\xBF{\"zoom\":2}", "byte-order mark"},
       }) {
    std::string err = minimap_error(c.text);
    EXPECT_FALSE(err.empty()) << c.text;
    EXPECT_NE(err.find(c.contains), std::string::npos) << c.text << " -> " << err;
  }

  // dwell_ms must be a plain integer literal fitting 32 unsigned bits: no fraction, exponent,
  // sign, overflow or quotes.
  for (auto text : {"{\"dwell_ms\":300.0}", "{\"dwell_ms\":3e2}", "{\"dwell_ms\":-1}", "{\"dwell_ms\":4294967296}",
                    "{\"dwell_ms\":\"300\"}"})
    EXPECT_FALSE(price_error(text).empty()) << text;
  auto p = read_price_json(*parse_strict_json("{\"dwell_ms\":100}"));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->dwell_ms, 100u);
  Settings s;
  s.price = *p;
  // The reader keeps 100 as it is; only sanitize_settings raises it to the 150 floor.
  EXPECT_EQ(sanitize_settings(s).price.dwell_ms, 150u);
  EXPECT_EQ(read_price_json(*parse_strict_json("{\"dwell_ms\":4294967295}"))->dwell_ms, 4294967295u);

  auto needs = read_needs_json(*parse_strict_json("{\"hideout_levels\":{\"a\":1,\"a\":2}}"));
  ASSERT_TRUE(needs);
  EXPECT_EQ(needs->hideout_levels.at("a"), 2u);  // a station id given twice keeps the later level
  // hideout_levels must be an object, and bind_ip must be a string or absent.
  EXPECT_FALSE(read_needs_json(*parse_strict_json("{\"hideout_levels\":[1]}")));
  EXPECT_FALSE(read_phone_json(*parse_strict_json("{\"bind_ip\":5}")));
  EXPECT_EQ(read_phone_json(*parse_strict_json("{\"bind_ip\":\"0.0.0.0\"}"))->bind_ip, "0.0.0.0");
}

TEST(SettingsJson, DocumentReadingRules) {
  // A document without hotkeys gets the defaults; the array form fills fields in order.
  auto doc = read_settings_document_text("{\"language\":\"en\"}");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->hotkeys, default_hotkeys());
  EXPECT_EQ(doc->language, "en");
  // An absent logs_dir stays empty.
  EXPECT_FALSE(doc->logs_dir);

  // The positional form fills screenshots_dir, logs_dir and delete_screenshots; the later fields
  // keep their defaults.
  auto arr = read_settings_document_text("[\"/shots\",null,true]");
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_EQ(arr->screenshots_dir, std::filesystem::path("/shots"));
  EXPECT_TRUE(arr->delete_screenshots);
  EXPECT_EQ(arr->language, "tr");

  // A hotkey name given twice keeps the later text. The reader neither completes the map nor
  // checks the binding; that happens in sanitising.
  auto hk = read_settings_document_text("{\"hotkeys\":{\"toggle_minimap\":\"a\",\"toggle_minimap\":\"b\"}}");
  ASSERT_TRUE(hk);
  EXPECT_EQ(hk->hotkeys.size(), 1u);
  EXPECT_EQ(hk->hotkeys.at(HotkeyAction::ToggleMinimap), "b");

  EXPECT_EQ(read_settings_document_text("{\"game_language\":{\"ru\":null}}")->game_language, Language::Ru);

  // These are all refused: an unknown action, a non-string binding, an array of hotkeys, an
  // uppercase enum name, a null language, a non-string path, a duplicate field at either level,
  // fifteen elements for fourteen fields, and a bare boolean.
  for (auto text : {"{\"hotkeys\":{\"bogus\":\"Ctrl+Alt+B\"}}", "{\"hotkeys\":{\"toggle_minimap\":5}}",
                    "{\"hotkeys\":[\"Ctrl+Alt+M\"]}", "{\"game_language\":\"EN\"}", "{\"language\":null}",
                    "{\"logs_dir\":1}", "{\"minimap\":{\"zoom\":2,\"zoom\":3}}", "{\"language\":\"a\",\"language\":\"b\"}",
                    "[null,null,false,\"tr\",false,\"en\",false,{},{},{},{},{},{},{},1]", "true"}) {
    auto r = read_settings_document_text(text);
    EXPECT_FALSE(r) << text;
  }
  auto wrong = read_settings_document_text("17");
  ASSERT_FALSE(wrong);
  // Errors name the struct that failed, whether the whole document or the group inside it.
  EXPECT_NE(wrong.error().find("struct Settings"), std::string::npos);
  auto group = read_settings_document_text("{\"price\":true}");
  ASSERT_FALSE(group);
  EXPECT_NE(group.error().find("struct PricePrefs"), std::string::npos) << group.error();

  // Values already parsed by the command layer read by the same rules.
  auto parsed = read_settings_document(*json_node_from(nlohmann::json::parse("{\"price\":{\"dwell_ms\":3e2}}")));
  EXPECT_FALSE(parsed);
  auto ok = read_settings_document(*json_node_from(nlohmann::json::parse("{\"minimap\":{\"opacity\":3}}")));
  ASSERT_TRUE(ok);
  // Reading does not clamp, so opacity 3 stays 3.0 until sanitised.
  EXPECT_EQ(ok->minimap.opacity, 3.0);
}

TEST(SettingsJson, StrictParserLimits) {
  std::string deep(200, '[');
  deep += std::string(200, ']');
  // 200 levels of nesting are refused while 100 pass, so the depth limit lies between them.
  EXPECT_FALSE(parse_strict_json(deep));
  std::string fine(100, '[');
  fine += std::string(100, ']');
  EXPECT_TRUE(parse_strict_json(fine));
  EXPECT_FALSE(parse_strict_json("\"\xff\""));  // invalid UTF-8 in a string
  EXPECT_FALSE(parse_strict_json(""));
  auto n = parse_strict_json("{\"a\":1,\"a\":2}");
  ASSERT_TRUE(n);
  // The parser keeps duplicate members; only the readers decide whether a repeat is an error.
  EXPECT_EQ(n->members.size(), 2u);
}
