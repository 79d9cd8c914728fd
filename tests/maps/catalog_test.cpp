// The map catalogue loader against real folders, and the built-in map documents themselves.
#include <gtest/gtest.h>

#include <set>

#include "maps/catalog.hpp"
#include "support/temp_dir.hpp"

namespace va {
namespace {

using test::TempDir;
using test::write_file;

// A complete document: two floors, the first limited to one area and y from 8 to 12, then "ground"
// with a wide y range and no "areas" member; "svg" is an extra member the loader must tolerate,
// and "drawing" being present makes the loaded map report a drawing.
const char* kWoods =
    R"({"id":"woods","name":{"en":"Woods"},"logIds":["woods"],"rotation":180,"bounds":[[-600,500],[600,-500]],)"
    R"("floors":[{"id":"floor-2nd","yMin":8,"yMax":12,"areas":[[[0,0],[10,10]]]},{"id":"ground","yMin":-1000,"yMax":1000}],)"
    R"("drawing":"map.svg","svg":{"file":"map.svg"}})";

void add_map(const TempDir& dir, const std::string& folder, const std::string& text) {
  std::filesystem::create_directories(dir.path() / folder);
  write_file(dir.path() / folder / "map.json", text);
}

TEST(MapCatalog, LoadsFoldersSortedAndSkipsEntriesWithoutDocument) {
  TempDir dir;
  add_map(dir, "woods", kWoods);
  add_map(dir, "customs", R"({"id":"customs","rotation":180,"bounds":[[0,0],[1,1]]})");
  std::filesystem::create_directories(dir.path() / "empty-folder");
  write_file(dir.path() / "notes.txt", "not a map");
  std::filesystem::create_directories(dir.path() / "odd" / "map.json");  // a folder named map.json
  auto maps = load_map_catalog(dir.path());
  ASSERT_TRUE(maps) << maps.error().text();
  ASSERT_EQ(maps->size(), 2u);
  EXPECT_EQ((*maps)[0].id, "customs");
  EXPECT_EQ((*maps)[1].id, "woods");
  const auto& woods = (*maps)[1];
  EXPECT_EQ(woods.log_ids, std::vector<std::string>{"woods"});
  EXPECT_EQ(woods.rotation, 180);
  ASSERT_EQ(woods.floors.size(), 2u);
  EXPECT_EQ(woods.floors[0].areas.size(), 1u);
  // The ground floor has no "areas" member, so it loads with an empty area list rather than
  // failing.
  EXPECT_TRUE(woods.floors[1].areas.empty());
  EXPECT_TRUE(woods.drawing);
  // The customs document has neither "drawing" nor "floors", so drawing is false and the floor
  // list is empty.
  EXPECT_FALSE((*maps)[0].drawing);
  EXPECT_TRUE((*maps)[0].floors.empty());
}

// A folder that does not exist is treated like an empty one: success with zero maps, never an
// error.
TEST(MapCatalog, MissingOrEmptyFolderIsAnEmptyCatalogue) {
  TempDir dir;
  auto missing = load_map_catalog(dir.path() / "nowhere");
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  auto empty = load_map_catalog(dir.path());
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

// Loading is all or nothing. One document that fails to parse turns the whole result into an
// error. Its message names the folder-relative path, and text() adds the parser's own detail, here
// the missing rotation.
TEST(MapCatalog, OneBadDocumentFailsTheWholeFolder) {
  TempDir dir;
  add_map(dir, "customs", R"({"id":"customs","rotation":180,"bounds":[[0,0],[1,1]]})");
  add_map(dir, "woods", R"({"id":"woods","bounds":[[0,0],[1,1]]})");
  auto maps = load_map_catalog(dir.path());
  ASSERT_FALSE(maps);
  EXPECT_EQ(maps.error().message, "woods/map.json çözümlenemedi");
  EXPECT_NE(maps.error().text().find("missing field `rotation`"), std::string::npos) << maps.error().text();

  TempDir other;
  // The \xff byte inside a string value is not valid UTF-8. This gives a different message from
  // the parse failure above, so a failed read and a failed parse are reported apart.
  add_map(other, "labs", "{\"id\":\"labs\",\"rotation\":0,\"bounds\":[[0,0],[1,1]],\"x\":\"\xff\"}");
  auto bad_utf8 = load_map_catalog(other.path());
  ASSERT_FALSE(bad_utf8);
  EXPECT_EQ(bad_utf8.error().message, "labs/map.json okunamadı");
}

// Drawing is set whenever the member is present and not null, whatever its type: a string, an
// empty object and even false all set it. Unknown members such as svg and labels are ignored. The
// positional array form is accepted too, in the order id, logIds, rotation, bounds, floors,
// drawing, so its last element "x" sets drawing.
TEST(MapCatalog, DocumentRules) {
  const std::string base = R"("id":"m","rotation":90,"bounds":[[0,0],[1,1]])";
  struct Case {
    std::string text;
    bool ok;
    bool drawing;
  };
  const Case cases[] = {
      {"{" + base + "}", true, false},
      {"{" + base + R"(,"drawing":null})", true, false},
      {"{" + base + R"(,"drawing":"map.svg"})", true, true},
      {"{" + base + R"(,"drawing":{}})", true, true},
      {"{" + base + R"(,"drawing":false})", true, true},
      {"{" + base + R"(,"svg":{"viewBox":"0 0 1 1"},"labels":[]})", true, false},
      {"\xEF\xBB\xBF{" + base + "}", false, false},                                       // byte-order mark
      {R"({"id":"m","rotation":90,"bounds":[[0,0],[1,1],[2,2]]})", false, false},       // three points
      {R"({"id":"m","rotation":90,"bounds":[[0,0,0],[1,1]]})", false, false},           // three numbers
      {"{" + base + R"(,"id":"n"})", false, false},                                     // duplicate key
      {R"({"id":5,"rotation":90,"bounds":[[0,0],[1,1]]})", false, false},               // id not a text
      {R"({"id":"m","rotation":"90","bounds":[[0,0],[1,1]]})", false, false},           // rotation a text
      {"{" + base + R"(,"logIds":["a",1]})", false, false},
      {"{" + base + R"(,"floors":[{"id":"g","yMin":0}]})", false, false},               // floor without yMax
      {"{" + base + R"(,"floors":[{"id":"g","yMin":0,"yMax":1,"yMax":2}]})", false, false},
      {R"(["m",["a"],90,[[0,0],[1,1]],[["g",0,1,[]]],"x"])", true, true},              // array form
      {"{" + base + "} x", false, false},
  };
  // The error text is printed beside the input when the outcome differs; drawing is only compared
  // for cases expected to parse.
  for (const auto& c : cases) {
    auto m = parse_map_json(c.text);
    EXPECT_EQ(static_cast<bool>(m), c.ok) << c.text << (m ? "" : " -> " + m.error());
    if (m && c.ok) {
      EXPECT_EQ(m->drawing, c.drawing) << c.text;
    }
  }
  // Two hundred nested arrays inside an ignored member must still be rejected, so nesting depth is
  // limited even where the content is never used.
  std::string deep = "{" + base + R"(,"extra":)" + std::string(200, '[') + std::string(200, ']') + "}";
  EXPECT_FALSE(parse_map_json(deep));
}

// A pack map whose id matches a built-in one replaces it whole (woods takes rotation 90), a new id
// is added, and the result comes back sorted: customs, foo, woods.
TEST(MapCatalog, PackMapsReplaceBuiltInOnesAndStaySorted) {
  auto map = [](std::string id, double rotation) {
    MapJson m;
    m.id = std::move(id);
    m.rotation = rotation;
    return m;
  };
  auto merged = merge_pack_maps({map("customs", 0), map("woods", 0)}, {map("woods", 90), map("foo", 0)});
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].id, "customs");
  EXPECT_EQ(merged[1].id, "foo");
  EXPECT_EQ(merged[2].id, "woods");
  EXPECT_EQ(merged[2].rotation, 90);
}

// Log ids match with ASCII case folded but only in full, so a prefix misses. Lookup by map id is
// case-sensitive, so "Factory" finds nothing.
TEST(MapCatalog, LogIdsMatchIgnoringAsciiCaseOnly) {
  MapJson factory;
  factory.id = "factory";
  factory.log_ids = {"factory4_day", "factory4_night"};
  std::vector<MapJson> catalog{factory};
  EXPECT_NE(find_map_by_log_id(catalog, "Factory4_NIGHT"), nullptr);
  EXPECT_EQ(find_map_by_log_id(catalog, "factory4_nigh"), nullptr);
  EXPECT_EQ(find_catalog_map(catalog, "Factory"), nullptr);
}

// The built-in documents are the one source of the map facts that the native side and the front
// end share.
TEST(BuiltInMaps, ThirteenMapsWithTheirIdsRotationsAndFloors) {
  // Reads the shipped documents under the source tree named by VA_SOURCE_DIR.
  auto maps = load_map_catalog(std::filesystem::path(VA_SOURCE_DIR) / "resources" / "maps");
  ASSERT_TRUE(maps) << maps.error().text();
  struct Expected {
    const char* id;
    double rotation;
    const char* first_log_id;
    size_t distinct_floors;
  };
  // Rows follow the order the loader returns. distinct_floors counts unique floor ids, so a floor
  // id repeated within one document counts once.
  const Expected expected[] = {
      {"customs", 180, "bigmap", 4},     {"factory", 90, "factory4_day", 4},  {"ground-zero", 180, "sandbox", 4},
      {"icebreaker", 180, "icebreaker", 14}, {"interchange", 180, "interchange", 3}, {"labs", 270, "laboratory", 3},
      {"labyrinth", 270, "labyrinth", 1}, {"lighthouse", 180, "lighthouse", 6}, {"reserve", 180, "rezervbase", 6},
      {"shoreline", 180, "shoreline", 4}, {"streets", 180, "velganstreets", 6}, {"terminal", 180, "terminal", 1},
      {"woods", 180, "woods", 2},
  };
  ASSERT_EQ(maps->size(), std::size(expected));
  for (size_t i = 0; i < maps->size(); ++i) {
    const auto& m = (*maps)[i];
    SCOPED_TRACE(m.id);
    EXPECT_EQ(m.id, expected[i].id);
    EXPECT_EQ(m.rotation, expected[i].rotation);
    ASSERT_FALSE(m.log_ids.empty());
    EXPECT_EQ(m.log_ids[0], expected[i].first_log_id);
    std::set<std::string> floors;
    for (const auto& f : m.floors) floors.insert(f.id);
    EXPECT_EQ(floors.size(), expected[i].distinct_floors);
    ASSERT_FALSE(m.floors.empty());
    // Each shipped document must end with a floor named ground that has no areas.
    EXPECT_EQ(m.floors.back().id, "ground");
    EXPECT_TRUE(m.floors.back().areas.empty());
    EXPECT_TRUE(m.drawing);
    // The two bounds corners must differ in both x and y, so the rectangle has nonzero width and
    // height.
    EXPECT_NE(m.bounds[0][0], m.bounds[1][0]);
    EXPECT_NE(m.bounds[0][1], m.bounds[1][1]);
  }
}

}  // namespace
}  // namespace va
