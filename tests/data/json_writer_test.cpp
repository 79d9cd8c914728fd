/*
 * Checks the JSON writer on model records: text from outside survives escaping as one string
 * value, fields come out in a fixed order, unset optionals are written as null and empty lists as
 * [].
 */
#include "data/json_writer.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "data/model.hpp"

namespace va {
namespace {

// The string mixes quote, backslash, control characters, markup, non-ASCII letters and an emoji
// outside the BMP. Parsing the output must return it unchanged. ordered_json keeps the written key
// order for the check on keys.
TEST(JsonWriter, OutsideTextsRoundTripAsPlainStrings) {
  // Names and descriptions come from the network; whatever they hold must stay one JSON string.
  const std::string nasty = std::string("a\"b\\c\n\r\t\b\f") + '\x01' + '\x1f' + "</script><img src=x> Işık Ёж 😀";
  Item item{"id\"1", nasty, "s", 2, 3, {"", nasty}};
  JsonWriter w;
  write_json(w, std::vector<Item>{item, item});
  const auto parsed = nlohmann::ordered_json::parse(w.take());
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0]["id"], "id\"1");
  EXPECT_EQ(parsed[0]["name"], nasty);
  EXPECT_EQ(parsed[1]["types"][1], nasty);
  EXPECT_EQ(parsed[0].dump(), nlohmann::ordered_json::parse(parsed[0].dump()).dump());
  std::vector<std::string> keys;
  for (auto it = parsed[0].begin(); it != parsed[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "short_name", "width", "height", "types"}));
}

// The exact text pins the field order and names. `requires_` is written as "requires", the uint32
// maximum prints in full, and unset map, count and wiki appear as null.
TEST(JsonWriter, TaskAndStationShapes) {
  Task t;
  t.id = "t";
  t.min_level = 4294967295u;
  t.requires_.push_back({"t0", {"complete"}});
  t.objectives.push_back(TaskObjective{"o", "find", "d", true, std::nullopt, {"i"}, false, {}});
  t.needed_keys.push_back({std::nullopt, {"k"}});
  JsonWriter w;
  write_json(w, t);
  EXPECT_EQ(w.take(),
            R"({"id":"t","name":"","trader":"","trader_name":"","map":null,"map_name":null,"kappa_required":false,)"
            R"("lightkeeper_required":false,"min_level":4294967295,"requires":[{"task_id":"t0","status":["complete"]}],)"
            R"("objectives":[{"id":"o","kind":"find","description":"d","optional":true,"count":null,"item_ids":["i"],)"
            R"("found_in_raid":false,"maps":[]}],"wiki":null,"needed_keys":[{"map":null,"key_ids":["k"]}]})");
  HideoutStation s{"s", "S", {StationLevel{1, {LevelRequirement{"i", 2, true}}}}};
  JsonWriter w2;
  write_json(w2, s);
  EXPECT_EQ(w2.take(),
            R"({"id":"s","name":"S","levels":[{"level":1,"items":[{"item_id":"i","count":2,"found_in_raid":true}]}]})");
}

}  // namespace
}  // namespace va
