/*
 * Runs the normaliser end to end on the tasks and hideout datasets and reads back the single list
 * under data. Input is an in-memory table of JSON documents, each inside a data envelope. TaskDocs
 * holds one text per document with usable defaults; a test spoils or replaces one of them, builds
 * the table and calls normalise_documents with the fixed path list. The checks cover how members
 * are coerced, defaulted or dropped and which records are skipped. They also cover how
 * translations and lookups join trader and map records, and which document a failure is reported
 * against.
 */
#include <gtest/gtest.h>

#include "data/velgan_json/normaliser.hpp"
#include "data/velgan_json/support.hpp"

using namespace va::velgan_json;
using namespace va::velgan_json::testing;
using nlohmann::json;
using va::Result;

namespace {

// Paths handed to normalise_documents; each names a key in the table built by TaskDocs::table.
const std::vector<std::string> kTaskPaths = {"pve/tasks",   "pve/tasks_tr", "pve/traders",
                                             "pve/traders_tr", "pve/maps", "pve/maps_tr"};

// Default document bodies: one trader with a translated name, and map entries that exercise
// duplicate ids and missing members.
struct TaskDocs {
  std::string tasks = "{}";
  std::string task_names = "{}";
  std::string traders = R"({"a":{"id":"tr1","name":"Bosun","normalizedName":"bosun"}})";
  std::string trader_names = R"({"Bosun":"Боцман"})";
  // Map m2 appears twice, and the expected output shows the later entry winning, so its name falls
  // back to the id. Entry m3 lacks normalizedName, and tasks naming it get a null map.
  std::string maps = R"({
    "1": {"id":"m1","normalizedName":"customs","name":"Customs"},
    "2": {"id":"m2","normalizedName":"old","name":"Old"},
    "3": {"id":"m2","normalizedName":"woods"},
    "4": {"id":"m3","name":"No normalized name"}
  })";
  std::string map_names = R"({"Customs":"Gümrük"})";

  // Tasks and maps sit one level deeper, under a tasks or maps member inside data. The translation
  // and trader documents go straight into data.
  DocumentTable table() const {
    return docs({{"pve/tasks", wrapped("{\"tasks\":" + tasks + "}")},
                 {"pve/tasks_tr", wrapped(task_names)},
                 {"pve/traders", wrapped(traders)},
                 {"pve/traders_tr", wrapped(trader_names)},
                 {"pve/maps", wrapped("{\"maps\":" + maps + "}")},
                 {"pve/maps_tr", wrapped(map_names)}});
  }
  Result<std::string> body() const { return normalise_documents(va::DatasetKind::Tasks, kTaskPaths, table()); }
};

TEST(VelganJsonTasks, TaskMembersAndDefaults) {
  TaskDocs d;
  // Traced: "15" becomes 15 and 14.5 rounds to 15. A text "true" gives lightkeeperRequired false,
  // because only a JSON true counts. The unknown trader ghost reuses its id for name and
  // normalizedName. Task 4 with a numeric trader, task 5 with an empty id and the bare 17 are
  // dropped. An empty or unknown map gives null, a non-array list gives [], and a non-text
  // wikiLink gives null.
  d.tasks = R"({
    "1": {"id":"t1","trader":"tr1","name":"n1","map":"m1","minPlayerLevel":"15","kappaRequired":true,
          "lightkeeperRequired":"true","wikiLink":""},
    "2": {"id":"t2","trader":"ghost","map":"m3","minPlayerLevel":14.5,"wikiLink":5},
    "3": {"id":"t3","trader":"tr1","name":"blank","map":"m2","minPlayerLevel":"abc"},
    "4": {"id":"t4","trader":42},
    "5": {"id":"","trader":"tr1"},
    "6": {"id":"t6","trader":"tr1","name":"unknown key","map":"","minPlayerLevel":true,
          "taskRequirements":{"task":"x"},"objectives":null},
    "7": 17
  })";
  d.task_names = R"({"n1":"Görev","blank":""})";
  // list_of also checks that data holds nothing but the tasks member.
  auto tasks = list_of(d.body(), "tasks");
  // Surviving tasks keep document order, and every output member is present even when the input
  // lacked it.
  json expected = json::parse(R"([
    {"id":"t1","name":"Görev","trader":{"id":"tr1","name":"Боцман","normalizedName":"bosun"},
     "map":{"id":"m1","name":"Gümrük","normalizedName":"customs"},"minPlayerLevel":15,"kappaRequired":true,
     "lightkeeperRequired":false,"wikiLink":"","taskRequirements":[],"objectives":[],"neededKeys":[]},
    {"id":"t2","name":"t2","trader":{"id":"ghost","name":"ghost","normalizedName":"ghost"},"map":null,
     "minPlayerLevel":15,"kappaRequired":false,"lightkeeperRequired":false,"wikiLink":null,
     "taskRequirements":[],"objectives":[],"neededKeys":[]},
    {"id":"t3","name":"","trader":{"id":"tr1","name":"Боцман","normalizedName":"bosun"},
     "map":{"id":"m2","name":"m2","normalizedName":"woods"},"minPlayerLevel":null,"kappaRequired":false,
     "lightkeeperRequired":false,"wikiLink":null,"taskRequirements":[],"objectives":[],"neededKeys":[]},
    {"id":"t6","name":"unknown key","trader":{"id":"tr1","name":"Боцман","normalizedName":"bosun"},"map":null,
     "minPlayerLevel":null,"kappaRequired":false,"lightkeeperRequired":false,"wikiLink":null,
     "taskRequirements":[],"objectives":[],"neededKeys":[]}
  ])");
  EXPECT_EQ(tasks, expected);
}

TEST(VelganJsonTasks, RequirementsObjectivesAndNeededKeys) {
  TaskDocs d;
  // Requirements need a non-empty task. Their status keeps strings, even empty ones, drops
  // non-strings, and defaults to [] when missing. Entries that are not objects are dropped.
  d.tasks = R"({"1": {"id":"t","trader":"tr1",
    "taskRequirements":[{"task":"p","status":["complete","",3,"active"]},{"task":""},{"status":["x"]},"s",
                        {"task":"q"}],
    "objectives":[
      {"id":"o1","type":"findItem","description":"d1","optional":true,"maps":["m1","","nope","m3","m1"],
       "count":"3","items":["a","",5,"a"],"foundInRaid":true},
      {"id":"o2","type":"shoot","count":2.5,"items":["a"],"foundInRaid":true},
      {"id":"o3","type":"visit","count":3,"items":["a"],"optional":"yes","description":"unknown"},
      {"id":"o4","type":"giveItem"},
      {"id":"","type":"shoot"},
      {"id":"o6"},
      {"id":"o7","type":"FindItem","count":1}
    ],
    "neededKeys":[{"keys":["k1","k2","k1",""],"map":"m1"},{"keys":["",5]},{"keys":[]},{"map":"m1"},
                  {"keys":["k3"],"map":"m3"},"k"]
  }})";
  // Objective descriptions are translated when the table has them and otherwise kept as written.
  d.task_names = R"({"d1":"Açıklama"})";
  auto task = list_of(d.body(), "tasks")[0];
  // Only p and q survive; q had no status, so it gets an empty list.
  EXPECT_EQ(task["taskRequirements"], json::parse(R"([
    {"task":{"id":"p"},"status":["complete","","active"]},{"task":{"id":"q"},"status":[]}])"));
  // o1 keeps only known map ids that have a normalizedName, duplicates included. Items keep
  // repeated ids but drop empty and non-text ones, and the text count "3" becomes 3. Type-specific
  // members follow the exact type: findItem and giveItem get count, items and foundInRaid, shoot
  // gets only count (2.5 becomes 3), and visit and the differently cased FindItem get none. A
  // non-boolean optional becomes false, and objectives without an id or type are dropped.
  EXPECT_EQ(task["objectives"], json::parse(R"([
    {"id":"o1","type":"findItem","description":"Açıklama","optional":true,
     "maps":[{"id":"m1","normalizedName":"customs"},{"id":"m1","normalizedName":"customs"}],
     "count":3,"items":[{"id":"a"},{"id":"a"}],"foundInRaid":true},
    {"id":"o2","type":"shoot","description":"","optional":false,"maps":[],"count":3},
    {"id":"o3","type":"visit","description":"unknown","optional":false,"maps":[]},
    {"id":"o4","type":"giveItem","description":"","optional":false,"maps":[],"count":null,"items":[],
     "foundInRaid":false},
    {"id":"o7","type":"FindItem","description":"","optional":false,"maps":[]}
  ])"));
  // Keys are deduplicated and emptied of blanks. Entries left with no keys, or that are not
  // objects, are dropped, and the unknown map m3 becomes null.
  EXPECT_EQ(task["neededKeys"], json::parse(R"([
    {"keys":[{"id":"k1"},{"id":"k2"}],"map":{"id":"m1","name":"Gümrük","normalizedName":"customs"}},
    {"keys":[{"id":"k3"}],"map":null}])"));
}

TEST(VelganJsonTasks, DocumentFailuresInReadingOrder) {
  struct Case {
    const char* what;
    void (*spoil)(TaskDocs&);
    const char* path;
  };
  // nested(124) puts 124 nested arrays inside a member no rule reads, and the case expects that
  // depth to fail the tasks document.
  const Case cases[] = {
      {"tasks as array", [](TaskDocs& d) { d.tasks = "[]"; }, "pve/tasks"},
      // Members no rule reads are still checked as JSON.
      {"broken unread member", [](TaskDocs& d) { d.tasks = R"({"a":{"id":"t","trader":"x","rewards":[1,,2]}})"; },
       "pve/tasks"},
      {"unread member too deep", [](TaskDocs& d) { d.tasks = R"({"a":{"id":"t","trader":"x","extraAreas":)" + nested(124) + "}}"; },
       "pve/tasks"},
      {"traders as array", [](TaskDocs& d) { d.traders = "[]"; }, "pve/traders"},
      {"maps as array", [](TaskDocs& d) { d.maps = "[]"; }, "pve/maps"},
      {"map names broken", [](TaskDocs& d) { d.map_names = "{"; }, "pve/maps_tr"},
      {"task names not an object", [](TaskDocs& d) { d.task_names = "\"x\""; }, "pve/tasks_tr"},
      // The traders are read before everything else, so their failure is the one reported.
      {"traders and tasks broken", [](TaskDocs& d) { d.traders = "1"; d.tasks = "1"; }, "pve/traders"},
  };
  for (const auto& c : cases) {
    TaskDocs d;
    c.spoil(d);
    auto r = d.body();
    ASSERT_FALSE(r) << c.what;
    // Each failure carries the code format and, as detail, the path of the document blamed.
    EXPECT_EQ(r.error(), va::Error("format", c.path)) << c.what;
  }
  // The map translations missing fail the dataset even when no task names a map.
  TaskDocs d;
  auto table = d.table();
  // Building the default table and erasing one entry gives the normaliser a table without that
  // path.
  table.erase("pve/maps_tr");
  auto r = normalise_documents(va::DatasetKind::Tasks, kTaskPaths, table);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail, "pve/maps_tr");
  // A document with two `tasks` members, and a wrapper given as an array, are read by the same rule.
  auto twice = TaskDocs{};
  // The text closes the inner object early and adds a second tasks member, so the wrapper holds
  // tasks twice and the dataset fails.
  twice.tasks = "{}, \"tasks\":{}";
  EXPECT_FALSE(twice.body());
  auto as_array = TaskDocs{};
  auto t2 = as_array.table();
  // Here data itself is an array holding one object of task records, with no tasks member, and the
  // normaliser still yields one task.
  t2["pve/tasks"] = std::make_shared<const std::string>(wrapped(R"([{"a":{"id":"t","trader":"x"}}])"));
  auto arr = list_of(normalise_documents(va::DatasetKind::Tasks, kTaskPaths, t2), "tasks");
  EXPECT_EQ(arr.size(), 1u);
  // The default documents, with no tasks, give an empty list rather than a failure.
  EXPECT_EQ(list_of(TaskDocs{}.body(), "tasks"), json::array());
}

const std::vector<std::string> kHideoutPaths = {"regular/hideout", "regular/hideout_ru"};

// Wraps the stations and names texts in data envelopes and normalises them; names defaults to an
// empty translation object.
Result<std::string> hideout_body(const std::string& stations, const std::string& names = "{}") {
  return normalise_documents(va::DatasetKind::Hideout, kHideoutPaths,
                             docs({{"regular/hideout", wrapped(stations)}, {"regular/hideout_ru", wrapped(names)}}));
}

TEST(VelganJsonHideout, StationsLevelsRequirementsAndAttributes) {
  // Traced levels: "2" gives 2 and 1.5 rounds to 2, -3 is kept, and "abc" and null are dropped. A
  // requirement needs a non-empty text item and a count, so i4, the object item, the empty item
  // and "r" are dropped. Array attributes take type, or name when type is empty. Values pass
  // through attribute_text, so true gives "true", [1] gives null and a missing value gives null.
  // Entries with neither type nor name are dropped.
  auto list = list_of(hideout_body(R"({
    "1": {"id":"s1","name":"Generator","levels":[
      {"level":"2","itemRequirements":[
        {"item":"i1","count":"4","attributes":[{"type":"","name":"foundInRaid","value":true},{"type":"x"},
                                               {"name":""},5,{"type":"n","value":3.5},{"type":"z","value":[1]}]},
        {"item":"i2","count":1,"attributes":{"zeta":false,"alpha":3,"mid":null,"arr":[],"alpha":"again","":"e"}},
        {"item":"i3","count":2},
        {"item":"i4"},
        {"item":{"id":"x"},"count":1},
        {"item":"","count":1},
        "r"
      ]},
      {"level":1.5},
      {"level":"abc"},
      null,
      {"level":-3,"itemRequirements":{"item":"i"}}
    ]},
    "2": {"id":"s2"},
    "3": {"id":"","levels":[]},
    "4": {"id":"s4","name":7,"levels":"none"},
    "5": []
  })", R"({"Generator":"Генератор"})"), "hideoutStations");
  // Object attributes become entries sorted by member name, and the repeated alpha keeps its last
  // value. Stations without a text name fall back to the id, non-array levels give [], and
  // stations with an empty id or not an object are dropped.
  json expected = json::parse(R"([
    {"id":"s1","name":"Генератор","levels":[
      {"level":2,"itemRequirements":[
        {"item":{"id":"i1"},"count":4,"attributes":[{"type":"foundInRaid","value":"true"},{"type":"x","value":null},
                                                     {"type":"n","value":"3.5"},{"type":"z","value":null}]},
        {"item":{"id":"i2"},"count":1,"attributes":[{"type":"","value":"e"},{"type":"alpha","value":"again"},
                                                     {"type":"arr","value":null},{"type":"mid","value":null},
                                                     {"type":"zeta","value":"false"}]},
        {"item":{"id":"i3"},"count":2,"attributes":[]}
      ]},
      {"level":2,"itemRequirements":[]},
      {"level":-3,"itemRequirements":[]}
    ]},
    {"id":"s2","name":"s2","levels":[]},
    {"id":"s4","name":"s4","levels":[]}
  ])");
  EXPECT_EQ(list, expected);
}

TEST(VelganJsonHideout, DocumentFailures) {
  // An empty stations object yields an empty list, while an array fails against the hideout
  // document. A missing translation document fails against its own path.
  EXPECT_EQ(list_of(hideout_body("{}"), "hideoutStations"), json::array());
  auto as_array = hideout_body("[]");
  ASSERT_FALSE(as_array);
  EXPECT_EQ(as_array.error(), va::Error("format", "regular/hideout"));
  auto no_names = normalise_documents(va::DatasetKind::Hideout, kHideoutPaths,
                                      docs({{"regular/hideout", wrapped(R"({"a":{"id":"s","name":"n"}})")}}));
  ASSERT_FALSE(no_names);
  EXPECT_EQ(no_names.error(), va::Error("format", "regular/hideout_ru"));
}

}  // namespace
