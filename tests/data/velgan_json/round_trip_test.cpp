// Normalised bodies read back through the real dataset body reader.
#include <gtest/gtest.h>

#include "data/json_writer.hpp"
#include "data/model.hpp"
#include "data/reader.hpp"
#include "data/velgan_json/blocking.hpp"
#include "data/velgan_json/normaliser.hpp"
#include "data/velgan_json/upstream_documents.hpp"
#include "data/velgan_json/support.hpp"
#include "lib/runtime.hpp"

using namespace va;
using namespace va::velgan_json;
using namespace va::velgan_json::testing;
using nlohmann::json;

namespace {

// Items and hideout take a base document and its language document; prices take items, traders and
// traders_en; tasks take tasks, traders and maps, each followed by its language document, under
// the mode's prefix. Hideout in Ru still uses "regular".
TEST(VelganJsonDocuments, PathsPerDataset) {
  using V = std::vector<std::string>;
  EXPECT_EQ(upstream_documents(DatasetId::prices(GameMode::Pve)), (V{"pve/items", "pve/traders", "pve/traders_en"}));
  EXPECT_EQ(upstream_documents(DatasetId::hideout(Language::Ru)), (V{"regular/hideout", "regular/hideout_ru"}));
  EXPECT_EQ(upstream_documents(DatasetId::items(Language::Tr)), (V{"regular/items", "regular/items_tr"}));
  EXPECT_EQ(upstream_documents(DatasetId::tasks(Language::Tr, GameMode::Pve)),
            (V{"pve/tasks", "pve/tasks_tr", "pve/traders", "pve/traders_tr", "pve/maps", "pve/maps_tr"}));
}

// Builds the documents of `id` from the `data` values given in the service's order.
DocumentTable documents_for(const DatasetId& id, const std::vector<std::string>& data_values) {
  // Values are paired with paths by index and the loop stops at the shorter list, so giving fewer
  // values leaves the later paths out of the table.
  DocumentTable t;
  auto paths = upstream_documents(id);
  for (std::size_t i = 0; i < paths.size() && i < data_values.size(); ++i)
    t[paths[i]] = std::make_shared<const std::string>(wrapped(data_values[i]));
  return t;
}

// Whichever record list the dataset holds is written with JsonWriter and parsed, so two datasets
// compare as JSON values.
json records(const Dataset& d) {
  return std::visit(
      [](const auto& list) {
        JsonWriter w;
        write_json(w, list);
        return json::parse(w.take());
      },
      d);
}

// The body the check gives back is the normalised body, and reading it again gives the same records.
json checked_records(const DatasetId& id, const DocumentTable& docs) {
  auto checked = normalise_and_check(id, docs);
  EXPECT_TRUE(checked) << (checked ? "" : checked.error().code);
  if (!checked) return nullptr;
  // normalise_upstream on the same table must give the very body the check returned.
  auto body = normalise_upstream(id, docs);
  EXPECT_EQ(checked->body, body.value_or(""));
  // Reading the checked body a second time must give the same records.
  auto again = parse_dataset(id.kind, checked->body);
  EXPECT_TRUE(again);
  if (again) {
    EXPECT_EQ(records(*again), records(checked->dataset));
  }
  // On failure null is returned, so the caller's comparison fails as well.
  return records(checked->dataset);
}

TEST(VelganJsonRoundTrip, ItemsReadBackAsItems) {
  auto id = DatasetId::items(Language::Tr);
  // Entry "b" translates to an empty name and "d" has no height; neither comes back as a record.
  // For i1 the empty short name comes back as the translated name, and types keep "" but drop 7.
  auto docs = documents_for(id, {R"({"items":{
      "a": {"id":"i1","name":"Red Box","shortName":"","width":"2","height":1.5,"types":["keys","",7]},
      "b": {"id":"i2","name":"gone","width":1,"height":1},
      "c": {"id":"i3","name":"Işık","shortName":"Işk","width":1,"height":1,"types":[]},
      "d": {"id":"i4","width":1}
    }})",
                                 R"({"Red Box":"Kırmızı Kutu","gone":""})"});
  EXPECT_EQ(checked_records(id, docs), json::parse(R"([
    {"id":"i1","name":"Kırmızı Kutu","short_name":"Kırmızı Kutu","width":2,"height":2,"types":["keys",""]},
    {"id":"i3","name":"Işık","short_name":"Işk","width":1,"height":1,"types":[]}
  ])"));
}

TEST(VelganJsonRoundTrip, PricesReadBackWithTheBestTrader) {
  auto id = DatasetId::prices(GameMode::Pve);
  // tb and tc tie at 300 ("300" read as a number) and tb, the earlier offer, is chosen; the flea
  // offer of 500 is not chosen, and the unknown trader's 900 never reaches the reader. p2 offers
  // only to flea, so it has no best trader. "1200.4" gives 1200.
  auto docs = documents_for(id, {R"({"items":{
      "a": {"id":"p1","avg24hPrice":"1200.4","lastLowPrice":-5,"updated":"2026-01-02T03:04:05Z","sellToTrader":[
             {"trader":"ta","priceRUB":100},{"trader":"tb","priceRUB":300},{"trader":"tc","priceRUB":"300"},
             {"trader":"flea","priceRUB":500},{"trader":"unknown","priceRUB":900}]},
      "b": {"id":"p2","sellToTrader":[{"trader":"flea","priceRUB":10}]},
      "c": {"id":"p3"}
    }})",
                                 R"({"1":{"id":"ta","name":"A","normalizedName":"a"},
                                     "2":{"id":"tb","name":"B","normalizedName":"b"},
                                     "3":{"id":"tc","normalizedName":"c"},
                                     "4":{"id":"flea","name":"Flea Market","normalizedName":"flea-market"}})",
                                 R"({"B":"Bee"})"});
  EXPECT_EQ(checked_records(id, docs), json::parse(R"([
    {"item_id":"p1","avg24h":1200,"last_low":-5,"updated":"2026-01-02T03:04:05Z",
     "best_trader":{"trader":"b","trader_name":"Bee","price_rub":300}},
    {"item_id":"p2","avg24h":null,"last_low":null,"updated":null,"best_trader":null},
    {"item_id":"p3","avg24h":null,"last_low":null,"updated":null,"best_trader":null}
  ])"));
}

TEST(VelganJsonRoundTrip, TasksReadBackWithTradersMapsAndKeys) {
  auto id = DatasetId::tasks(Language::Ru, GameMode::Regular);
  // Values in path order: tasks, tasks_ru, traders, traders_ru, maps, maps_ru. Trader and map ids
  // become their normalizedName with a translated name; the unknown map m9 is dropped from the
  // objective; needed keys drop the repeated k1 while item ids keep theirs. t2 falls back to its
  // id for name and trader, and its http wiki link comes back null.
  auto docs = documents_for(id, {R"({"tasks":{
      "a": {"id":"t1","trader":"tr","name":"Lantern","map":"m1","minPlayerLevel":"2","kappaRequired":true,
            "wikiLink":"https://wiki.example.org/Lantern",
            "taskRequirements":[{"task":"t0","status":["complete"]}],
            "objectives":[{"id":"o1","type":"shoot","description":"Kill","count":5,"maps":["m1","m9"]},
                          {"id":"o2","type":"giveItem","description":"Give","optional":true,"count":"2",
                           "items":["i1","i1"],"foundInRaid":true}],
            "neededKeys":[{"keys":["k1","k1"],"map":"m1"}]},
      "b": {"id":"t2","trader":"ghost","wikiLink":"http://plain.example.org"}
    }})",
                                 R"({"Lantern":"Фонарь","Kill":"Убить"})",
                                 R"({"x":{"id":"tr","name":"Bosun","normalizedName":"bosun"}})",
                                 R"({"Bosun":"Боцман"})",
                                 R"({"maps":{"y":{"id":"m1","name":"Customs","normalizedName":"customs"}}})",
                                 R"({"Customs":"Таможня"})"});
  EXPECT_EQ(checked_records(id, docs), json::parse(R"([
    {"id":"t1","name":"Фонарь","trader":"bosun","trader_name":"Боцман","map":"customs","map_name":"Таможня",
     "kappa_required":true,"lightkeeper_required":false,"min_level":2,
     "requires":[{"task_id":"t0","status":["complete"]}],
     "objectives":[
       {"id":"o1","kind":"shoot","description":"Убить","optional":false,"count":5,"item_ids":[],
        "found_in_raid":false,"maps":["customs"]},
       {"id":"o2","kind":"giveItem","description":"Give","optional":true,"count":2,"item_ids":["i1","i1"],
        "found_in_raid":true,"maps":[]}],
     "wiki":"https://wiki.example.org/Lantern","needed_keys":[{"map":"customs","key_ids":["k1"]}]},
    {"id":"t2","name":"t2","trader":"ghost","trader_name":"ghost","map":null,"map_name":null,
     "kappa_required":false,"lightkeeper_required":false,"min_level":null,"requires":[],"objectives":[],
     "wiki":null,"needed_keys":[]}
  ])"));
}

TEST(VelganJsonRoundTrip, HideoutReadsBackWithFoundInRaid) {
  auto id = DatasetId::hideout(Language::En);
  // Stations sit directly under data with no wrapping key. Only the object form of foundInRaid
  // gives true; the attribute array with "TRUE" gives false. "1" and "2" become numbers, and a
  // level without requirements gets [].
  auto docs = documents_for(id, {R"({
      "a": {"id":"s1","name":"Workbench","levels":[
             {"level":1,"itemRequirements":[
               {"item":"i1","count":2,"attributes":{"foundInRaid":true}},
               {"item":"i2","count":"1","attributes":[{"name":"foundInRaid","value":"TRUE"}]},
               {"item":"i3","count":1}]},
             {"level":"2"}]}
    })",
                                 "{}"});
  EXPECT_EQ(checked_records(id, docs), json::parse(R"([
    {"id":"s1","name":"Workbench","levels":[
      {"level":1,"items":[{"item_id":"i1","count":2,"found_in_raid":true},
                          {"item_id":"i2","count":1,"found_in_raid":false},
                          {"item_id":"i3","count":1,"found_in_raid":false}]},
      {"level":2,"items":[]}]}
  ])"));
}

// The check's code comes through when the body reader refuses the normalised body; document
// failures are "format" and keep no path.
TEST(VelganJsonRoundTrip, CheckCodesAndFormat) {
  auto items = DatasetId::items(Language::En);
  // Width 300 passes the normaliser but the reader refuses it, and the error carries only the
  // code.
  auto wide = normalise_and_check(items, documents_for(items, {R"({"items":{"a":{"id":"i","width":300,"height":1}}})", "{}"}));
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error(), Error("schema_mismatch"));

  std::string many = "{\"items\":{";
  // 20001 entries are enough for the reader to refuse the body with "limits_exceeded".
  for (int i = 0; i < 20001; ++i) many += (i ? ",\"" : "\"") + std::to_string(i) + "\":{\"id\":\"x\",\"width\":1,\"height\":1}";
  many += "}}";
  auto too_many = normalise_and_check(items, documents_for(items, {many, "{}"}));
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error(), Error("limits_exceeded"));

  auto tasks = DatasetId::tasks(Language::En, GameMode::Pve);
  // Values: tasks, tasks_en, traders, traders_en, maps with an empty "maps" map, maps_en; the
  // objective count -1 is refused by the reader.
  auto negative = normalise_and_check(
      tasks, documents_for(tasks, {R"({"tasks":{"a":{"id":"t","trader":"x","objectives":[{"id":"o","type":"shoot","count":-1}]}}})",
                                   "{}", "{}", "{}", R"({"maps":{}})", "{}"}));
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error(), Error("schema_mismatch"));

  // Only one value, so the translations path is absent; unlike normalise_documents, the error
  // names no path.
  auto missing = normalise_and_check(items, documents_for(items, {R"({"items":{}})"}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), Error("format"));

  auto empty = normalise_and_check(DatasetId::prices(GameMode::Regular),
                                   documents_for(DatasetId::prices(GameMode::Regular), {R"({"items":{}})", "{}", "{}"}));
  ASSERT_TRUE(empty);
  // An empty items map is a valid dataset with zero records.
  EXPECT_EQ(empty->body, R"({"data":{"items":[]}})");
  EXPECT_EQ(dataset_size(empty->dataset), 0u);
}

TEST(VelganJsonRoundTrip, RunsAsABlockingJob) {
  Runtime rt(1, 1);
  auto id = DatasetId::hideout(Language::Tr);
  auto docs = documents_for(id, {R"({"a":{"id":"s","levels":[]}})", "{}"});
  // The test's own reference to the first document, kept so its use count can be checked at the
  // end.
  auto body = docs.begin()->second;
  auto ok = rt.block_on(normalise_blocking(id, docs));
  ASSERT_TRUE(ok);
  // A station without a name takes its id as the name.
  EXPECT_EQ(ok->body, R"({"data":{"hideoutStations":[{"id":"s","name":"s","levels":[]}]}})");
  auto bad = rt.block_on(normalise_blocking(id, DocumentTable{}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "format");
  // The blocking thread may still be dropping the job when the answer arrives; once the runtime
  // has stopped, the job's copy of the documents must have been released exactly once.
  rt.stop();
  // The two remaining references are the entry in `docs` and `body`; any more would mean the job
  // still holds its copy.
  EXPECT_EQ(body.use_count(), 2);
}

}  // namespace
