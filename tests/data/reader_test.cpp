/*
 * Drives parse_dataset with handcrafted bodies and reduces each outcome to a word, so tables of
 * body and expected word cover the envelope, the size cap, nesting depth, list limits and per-kind
 * record rules. Small builders wrap record lists in each kind's envelope. The conversion tests
 * then read the typed records to check fallbacks, dropped entries, and that no field value carries
 * from one record into the next.
 */
#include "data/reader.hpp"

#include <gtest/gtest.h>

#include <string>

namespace va {
namespace {

using K = DatasetKind;

// Turns a parse into "ok" or the error's word, so every table compares plain strings.
std::string code(K kind, std::string_view body) {
  auto r = parse_dataset(kind, body);
  if (r) return "ok";
  return std::string(parse_error_word(r.error()));
}

// Wraps a comma-separated record list as {"data":{"items":[...]}}; `prices_body` builds the same
// shape.
std::string items_body(const std::string& list) { return R"({"data":{"items":[)" + list + "]}}"; }

const char* kItem = R"({"id":"a","name":"Red Box","shortName":"RB","width":1,"height":2,"types":["x"]})";

// nested(3) gives "[[[]]]". With "{\"k\":" as the opener the result lacks a value, and the caller
// splices "1" in at offset 500×5, since each opener is five characters.
std::string nested(size_t depth, const char* open = "[", const char* close = "]") {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += open;
  for (size_t i = 0; i < depth; ++i) s += close;
  return s;
}

struct Case {
  K kind;
  std::string body;
  std::string expected;
};

// A '<' after leading white space (including \f) or a BOM is html_response. Otherwise a BOM, or
// trailing \f, is invalid_json; trailing space, CR, LF and tab are allowed. Any non-null "errors"
// wins over bad or missing data; "errors": null does not. Duplicate top-level keys are
// invalid_json, a duplicate inside data is schema_mismatch. Unknown values are skipped at any
// depth but must still be strict JSON: a trailing comma, a leading zero, a lone surrogate, bad
// UTF-8 or a raw tab each fail. Escaped key names match their plain spelling.
TEST(DatasetReader, EnvelopeOutcomes) {
  const std::string valid = items_body(kItem);
  const std::string bom = "\xEF\xBB\xBF";
  const Case cases[] = {
      {K::Items, "  \r\n<!DOCTYPE html>", "html_response"},
      {K::Items, bom + "<html>", "html_response"},
      {K::Items, "\f<", "html_response"},
      {K::Items, bom + valid, "invalid_json"},
      {K::Items, "", "invalid_json"},
      {K::Items, "null", "invalid_json"},
      {K::Items, "5", "invalid_json"},
      {K::Items, "{", "invalid_json"},
      {K::Items, valid + "x", "invalid_json"},
      {K::Items, valid + " \r\n\t", "ok"},
      {K::Items, valid + "\f", "invalid_json"},
      {K::Items, "{}", "no_data"},
      {K::Items, R"({"data":null})", "no_data"},
      {K::Items, R"({"data":null,"errors":[]})", "no_data"},
      {K::Items, R"({"errors":[{"message":"x"}]})", "graphql_errors"},
      {K::Items, R"({"data":{"items":[]},"errors":{}})", "graphql_errors"},
      {K::Items, R"({"data":{"items":[]},"errors":""})", "graphql_errors"},
      {K::Items, R"({"data":{"items":[]},"errors":false})", "graphql_errors"},
      {K::Items, R"({"data":{"items":[]},"errors":0})", "graphql_errors"},
      {K::Items, R"({"data":{}})", "schema_mismatch"},
      {K::Items, R"({"data":5})", "schema_mismatch"},
      {K::Items, R"({"data":{"items":null}})", "schema_mismatch"},
      {K::Items, R"({"data":{},"errors":[1]})", "graphql_errors"},
      {K::Items, R"({"data":5,"errors":[1]})", "graphql_errors"},
      {K::Items, R"({"data":{"items":null},"errors":[1]})", "graphql_errors"},
      {K::Items, R"({"data":{"items":[]},"errors":null})", "ok"},
      {K::Tasks, R"({"data":{"items":[]},"errors":null})", "schema_mismatch"},
      {K::Items, R"({"data":null,"data":null})", "invalid_json"},
      {K::Items, R"({"errors":null,"errors":null})", "invalid_json"},
      {K::Items, R"({"data":{"items":[],"items":[]}})", "schema_mismatch"},
      {K::Items, R"([{"items":[]}])", "ok"},
      {K::Items, R"([{"items":[]},null])", "ok"},
      {K::Items, R"([[[]]])", "ok"},
      {K::Items, R"([])", "invalid_json"},
      {K::Items, R"([null,null,null])", "invalid_json"},
      {K::Items, R"({"data":{"items":[]},"extensions":{"a":{"b":[1,2,{"c":null}]}}})", "ok"},
      {K::Items, R"({"data":{"items":[]},"x":)" + nested(500) + "}", "ok"},
      {K::Items, R"({"data":{"items":[]},"x":)" + nested(500, "{\"k\":", "}").replace(500 * 5, 0, "1") + "}",
       "ok"},
      {K::Items, R"({"data":{"items":[]},"x":[1,]})", "invalid_json"},
      {K::Items, R"({"data":{"items":[]},"x":01})", "invalid_json"},
      {K::Items, R"({"data":{"items":[]},"x":"\ud800"})", "invalid_json"},
      {K::Items, R"({"data":{"items":[]},"x":"\ud83d\ude00"})", "ok"},
      {K::Items, "{\"data\":{\"items\":[]},\"x\":\"\xC3\x28\"}", "invalid_json"},
      {K::Items, "{\"data\":{\"items\":[]},\"x\":\"a\tb\"}", "invalid_json"},
      {K::Items, R"({"d\u0061ta":{"it\u0065ms":[]}})", "ok"},
      // errors nesting: 126 arrays (127 levels with the envelope) is read, one more is not.
      {K::Items, R"({"errors":)" + nested(126) + "}", "graphql_errors"},
      {K::Items, R"({"errors":)" + nested(127) + "}", "invalid_json"},
      // data nested too deep for the typed read is skipped by the loose read.
      {K::Items, R"({"data":)" + nested(200) + "}", "schema_mismatch"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(code(c.kind, c.body), c.expected) << c.body.substr(0, 120);
  }
}

// The trailing spaces are allowed white space, so the padded body stays valid. The cap alone
// decides between the two outcomes.
TEST(DatasetReader, SizeCapIsExact) {
  // A valid envelope padded with white space to exactly the cap is read; one byte more is not.
  std::string body = items_body(kItem);
  body.resize(kMaxDatasetBody, ' ');
  EXPECT_EQ(code(K::Items, body), "ok");
  body.push_back(' ');
  EXPECT_EQ(code(K::Items, body), "too_large");
}

TEST(DatasetReader, MillionsOfNestedArraysInAnUnknownKeyDoNotExhaustTheStack) {
  // Five million levels would overflow a reader that recursed once per level. The balanced case
  // must still come back "ok".
  const size_t depth = 5'000'000;
  std::string body = R"({"data":{"items":[]},"deep":)";
  body.append(depth, '[');
  body.append(depth, ']');
  body += "}";
  EXPECT_EQ(code(K::Items, body), "ok");
  // Unbalanced: the skipper must fail cleanly, not recurse.
  std::string broken = R"({"data":{"items":[]},"deep":)";
  broken.append(depth, '[');
  EXPECT_EQ(code(K::Items, broken), "invalid_json");
  // And as the data value itself, which the loose read skips.
  std::string as_data = R"({"data":)";
  as_data.append(depth, '[');
  as_data.append(depth, ']');
  as_data += "}";
  EXPECT_EQ(code(K::Items, as_data), "schema_mismatch");
}

// 20000 list entries are read even when all are null, and one more is limits_exceeded, so null
// entries count toward the limit. A types list of 20001 entries is also over its limit.
TEST(DatasetReader, ListLimits) {
  std::string list;
  for (int i = 0; i < 20000; ++i) list += i ? ",null" : "null";
  EXPECT_EQ(code(K::Items, items_body(list)), "ok");
  EXPECT_EQ(code(K::Items, items_body(list + ",null")), "limits_exceeded");
  std::string types;
  for (int i = 0; i < 20001; ++i) types += i ? ",null" : "null";
  EXPECT_EQ(code(K::Items, items_body(R"({"id":"a","name":"n","width":1,"height":1,"types":[)" + types + "]}")),
            "limits_exceeded");
}

// Width and height accept only plain integers from 0 to 255, so 256, -1, 1.0 and 1e0 all fail.
// "types" must be present and not null, and a duplicate or empty id fails. The id limit counts
// characters: 64 two-byte "ç" pass, one more fails. A name of 201 or a type of 65 characters
// exceeds its limit. The positional form needs exactly six fields and accepts null name and short
// name.
TEST(DatasetReader, ItemRecords) {
  auto item = [](const std::string& fields) { return items_body("{" + fields + "}"); };
  const std::string id64 = [] {
    std::string s;
    for (int i = 0; i < 64; ++i) s += "\xC3\xA7";  // ç, two bytes each
    return s;
  }();
  const Case cases[] = {
      {K::Items, item(R"("id":"a","name":"n","width":255,"height":0,"types":[])"), "ok"},
      {K::Items, item(R"("id":"a","name":"n","width":256,"height":0,"types":[])"), "schema_mismatch"},
      {K::Items, item(R"("id":"a","name":"n","width":-1,"height":0,"types":[])"), "schema_mismatch"},
      {K::Items, item(R"("id":"a","name":"n","width":1.0,"height":0,"types":[])"), "schema_mismatch"},
      {K::Items, item(R"("id":"a","name":"n","width":1e0,"height":0,"types":[])"), "schema_mismatch"},
      {K::Items, item(R"("id":"a","name":"n","width":1,"height":1)"), "schema_mismatch"},
      {K::Items, item(R"("id":"a","name":"n","width":1,"height":1,"types":null)"), "schema_mismatch"},
      {K::Items, item(R"("id":"a","id":"b","name":"n","width":1,"height":1,"types":[])"), "schema_mismatch"},
      {K::Items, item(R"("id":"a","name":"n","width":1,"height":1,"types":[],"x":{"y":[{}]})"), "ok"},
      {K::Items, item(R"("id":"","name":"n","width":1,"height":1,"types":[])"), "schema_mismatch"},
      {K::Items, item(R"("id":")" + id64 + R"(","name":"n","width":1,"height":1,"types":[])"), "ok"},
      {K::Items, item(R"("id":")" + id64 + R"(x","name":"n","width":1,"height":1,"types":[])"), "limits_exceeded"},
      {K::Items, item(R"("id":"a","name":")" + std::string(201, 'n') + R"(","width":1,"height":1,"types":[])"),
       "limits_exceeded"},
      {K::Items, item(R"("id":"a","name":"n","width":1,"height":1,"types":[")" + std::string(65, 't') + "\"]"),
       "limits_exceeded"},
      {K::Items, items_body(R"(["a","n","s",1,1,["t"]])"), "ok"},
      {K::Items, items_body(R"(["a","n"])"), "schema_mismatch"},
      {K::Items, items_body(R"(["a","n","s",1,1,["t"],1])"), "schema_mismatch"},
      {K::Items, items_body(R"(["a",null,null,1,1,[]])"), "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(code(c.kind, c.body), c.expected) << c.body.substr(0, 160);

  // A null entry, a missing name and an empty name are all dropped. An empty shortName falls back
  // to the name. A null type is removed but an empty type string is kept.
  auto r = parse_dataset(K::Items, items_body(
      R"(null,{"id":"a","width":1,"height":2,"types":[]},)"
      R"({"id":"b","name":"Box","shortName":"","width":1,"height":2,"types":["t",null,""]},)"
      R"({"id":"c","name":"","width":1,"height":2,"types":[]})"));
  ASSERT_TRUE(r);
  const auto& items = std::get<std::vector<Item>>(*r);
  ASSERT_EQ(items.size(), 1u);  // the nameless and empty-named items are dropped
  EXPECT_EQ(items[0].id, "b");
  EXPECT_EQ(items[0].short_name, "Box");
  EXPECT_EQ(items[0].types, (std::vector<std::string>{"t", ""}));
  EXPECT_EQ(items[0].height, 2);
}

std::string prices_body(const std::string& list) { return R"({"data":{"items":[)" + list + "]}}"; }

// The best trader is the highest priceRUB outside "flea-market". Here b and c tie at 300 and the
// first, b, wins over the flea market's 500. A negative average is kept as it is, and a null
// lastLowPrice leaves the field empty.
TEST(DatasetReader, PriceRecordsAndBestTrader) {
  auto offer = [](const char* vendor, const std::string& price) {
    return std::string(R"({"priceRUB":)") + price + R"(,"vendor":{"normalizedName":")" + vendor + R"(","name":"N-)" +
           vendor + "\"}}";
  };
  const std::string body = prices_body(R"({"id":"p","avg24hPrice":-5,"lastLowPrice":null,"sellFor":[)" +
                                       offer("a", "100") + "," + offer("b", "300") + "," + offer("c", "300") + "," +
                                       offer("flea-market", "500") + "]}");
  auto r = parse_dataset(K::Prices, body);
  ASSERT_TRUE(r) << parse_error_word(r.error());
  const auto& p = std::get<std::vector<ItemPrice>>(*r).at(0);
  ASSERT_TRUE(p.best_trader);
  EXPECT_EQ(p.best_trader->trader, "b");
  EXPECT_EQ(p.best_trader->trader_name, "N-b");
  EXPECT_EQ(p.best_trader->price_rub, 300);
  EXPECT_EQ(p.avg24h, -5);
  EXPECT_FALSE(p.last_low);

  // Prices of 0, below 0 or missing give no best trader, and neither does a flea-market-only list.
  // A vendor without a name gives its normalizedName as the trader name.
  auto best_of = [&](const std::string& offers) -> std::optional<TraderOffer> {
    auto res = parse_dataset(K::Prices, prices_body(R"({"id":"p","sellFor":[)" + offers + "]}"));
    EXPECT_TRUE(res);
    return res ? std::get<std::vector<ItemPrice>>(*res).at(0).best_trader : std::nullopt;
  };
  EXPECT_FALSE(best_of(offer("a", "0") + "," + offer("b", "-3") + "," + R"({"vendor":{"normalizedName":"c"}})"));
  EXPECT_FALSE(best_of(offer("flea-market", "900")));
  auto nameless = best_of(R"({"priceRUB":7,"vendor":{"normalizedName":"x"}},null)");
  ASSERT_TRUE(nameless);
  EXPECT_EQ(nameless->trader_name, "x");

  // A vendor must be an object with a non-empty normalizedName. Integer fields take the full int64
  // range but reject 2^63, 12345.0 and strings. A null or all-null sellFor is fine, and an
  // "updated" text of 65 characters exceeds its limit.
  const Case cases[] = {
      {K::Prices, prices_body(R"({"id":"p","sellFor":[{"vendor":{"normalizedName":""}}]})"), "schema_mismatch"},
      {K::Prices, prices_body(R"({"id":"p","sellFor":[{"priceRUB":1,"vendor":null}]})"), "schema_mismatch"},
      {K::Prices, prices_body(R"({"id":"p","sellFor":[{"priceRUB":1,"vendor":{"name":"x"}}]})"), "schema_mismatch"},
      {K::Prices, prices_body(R"({"id":"p","avg24hPrice":12345.0})"), "schema_mismatch"},
      {K::Prices, prices_body(R"({"id":"p","avg24hPrice":9223372036854775807})"), "ok"},
      {K::Prices, prices_body(R"({"id":"p","avg24hPrice":-9223372036854775808})"), "ok"},
      {K::Prices, prices_body(R"({"id":"p","avg24hPrice":9223372036854775808})"), "schema_mismatch"},
      {K::Prices, prices_body(R"({"id":"p","avg24hPrice":"5"})"), "schema_mismatch"},
      {K::Prices, prices_body(R"({"id":"p","sellFor":null})"), "ok"},
      {K::Prices, prices_body(R"({"id":"p","sellFor":[null]})"), "ok"},
      {K::Prices, prices_body(R"({"id":"p","updated":")" + std::string(65, 'u') + "\"}"), "limits_exceeded"},
  };
  for (const auto& c : cases) EXPECT_EQ(code(c.kind, c.body), c.expected) << c.body;
}

std::string tasks_body(const std::string& list) { return R"({"data":{"tasks":[)" + list + "]}}"; }
const char* kTrader = R"("trader":{"normalizedName":"bosun"})";

// A minimal valid task. Any extra fields are appended after "objectives", so a repeated key such
// as "id" makes a duplicate.
std::string task(const std::string& extra) {
  return std::string(R"({"id":"t1","name":"Task",)") + kTrader + R"(,"taskRequirements":[],"objectives":[])" +
         (extra.empty() ? "" : "," + extra) + "}";
}

// Bodies that already start with {"data" pass unchanged; anything else is wrapped in the tasks
// envelope.
std::string tasks_body_if_needed(const std::string& s) {
  return s.rfind("{\"data\"", 0) == 0 ? s : tasks_body(s);
}

// A task needs trader, taskRequirements and non-null objectives. minPlayerLevel must be a plain
// integer within uint32 or null, and kappaRequired a real boolean. A neededKeys entry with keys
// [null] and an empty map name passes, but the same entry with a key object fails, as does a
// duplicate "map". A wiki link of 4001 characters exceeds its limit. A requirement with a null
// task, or an objective lacking a boolean "optional" or non-null maps, fails. The positional form
// passes with ten fields and fails with nine or twelve.
TEST(DatasetReader, TaskRecords) {
  const std::string minimal = std::string(R"(null,{"name":"n",)") + kTrader +
                              R"(,"taskRequirements":[],"objectives":[]})";
  auto r = parse_dataset(K::Tasks, tasks_body(minimal));
  ASSERT_TRUE(r);
  EXPECT_TRUE(std::get<std::vector<Task>>(*r).empty());  // a task without id is dropped

  const std::string objective =
      R"({"id":"o1","type":"find","description":"d","optional":false,"maps":[null,{},{"normalizedName":"m"}]})";
  const Case cases[] = {
      {K::Tasks, task(""), "ok"},
      {K::Tasks, std::string(R"({"id":"t","name":"n",)") + kTrader + R"(,"taskRequirements":[]})", "schema_mismatch"},
      {K::Tasks, std::string(R"({"id":"t","name":"n",)") + kTrader + R"(,"objectives":[]})", "schema_mismatch"},
      {K::Tasks, R"({"id":"t","name":"n","taskRequirements":[],"objectives":[]})", "schema_mismatch"},
      {K::Tasks, task(R"("objectives":null)"), "schema_mismatch"},
      {K::Tasks, task(R"("minPlayerLevel":4294967295)"), "ok"},
      {K::Tasks, task(R"("minPlayerLevel":4294967296)"), "schema_mismatch"},
      {K::Tasks, task(R"("minPlayerLevel":-1)"), "schema_mismatch"},
      {K::Tasks, task(R"("minPlayerLevel":10.0)"), "schema_mismatch"},
      {K::Tasks, task(R"("minPlayerLevel":"10")"), "schema_mismatch"},
      {K::Tasks, task(R"("minPlayerLevel":null)"), "ok"},
      {K::Tasks, task(R"("kappaRequired":"true")"), "schema_mismatch"},
      {K::Tasks, task(R"("kappaRequired":1)"), "schema_mismatch"},
      {K::Tasks, task(R"("neededKeys":null)"), "ok"},
      {K::Tasks, task(R"("neededKeys":[{"keys":[null],"map":{"normalizedName":""}}])"), "ok"},
      {K::Tasks, task(R"("neededKeys":[{"keys":[{"id":"k"}],"map":{"normalizedName":""}}])"), "schema_mismatch"},
      {K::Tasks, task(R"("neededKeys":[{"keys":[],"map":null,"map":{}}])"), "schema_mismatch"},
      {K::Tasks, task(R"("neededKeys":[{"keys":[],"x":{"y":1}}])"), "ok"},
      {K::Tasks, task(R"("wikiLink":"https://)" + std::string(3993, 'w') + "\""), "limits_exceeded"},
      {K::Tasks, task("").replace(task("").find("\"taskRequirements\":[]"), 21,
                                  R"("taskRequirements":[{"task":null,"status":[]}])"),
       "schema_mismatch"},
      {K::Tasks, task("").replace(task("").find("\"objectives\":[]"), 15, R"("objectives":[)" + objective + "]"),
       "ok"},
      {K::Tasks, task("").replace(task("").find("\"objectives\":[]"), 15,
                                  R"("objectives":[{"id":"o","type":"t","description":"d","maps":[]}])"),
       "schema_mismatch"},
      {K::Tasks, task("").replace(task("").find("\"objectives\":[]"), 15,
                                  R"("objectives":[{"id":"o","type":"t","description":"d","optional":null,"maps":[]}])"),
       "schema_mismatch"},
      {K::Tasks, task("").replace(task("").find("\"objectives\":[]"), 15,
                                  R"("objectives":[{"id":"o","type":"t","description":"d","optional":true,"maps":null}])"),
       "schema_mismatch"},
      {K::Tasks, task("").replace(task("").find("\"objectives\":[]"), 15,
                                  R"("objectives":[{"type":"t","description":")" + std::string(4001, 'd') +
                                      R"(","optional":true,"maps":[]}])"),
       "ok"},
      {K::Tasks, tasks_body(R"(["t","n",{"normalizedName":"p"},null,null,null,null,null,[],[]])"), "ok"},
      {K::Tasks, tasks_body(R"(["t","n",{"normalizedName":"p"},null,null,null,null,null,[]])"), "schema_mismatch"},
      {K::Tasks, tasks_body(R"(["t","n",{"normalizedName":"p"},null,null,null,null,null,[],[],null,1])"),
       "schema_mismatch"},
      {K::Tasks, task(R"("id":"again")"), "schema_mismatch"},
      {K::Tasks, std::string(R"({"id":"","name":"n",)") + kTrader + R"(,"taskRequirements":[],"objectives":[]})",
       "schema_mismatch"},
  };
  for (const auto& c : cases) EXPECT_EQ(code(c.kind, tasks_body_if_needed(c.body)), c.expected) << c.body.substr(0, 200);
}


TEST(DatasetReader, TaskConversion) {
  const std::string body = tasks_body(
      R"({"id":"t1","name":"Task","trader":{"normalizedName":"bosun"},"map":{"normalizedName":"woods"},)"
      R"("wikiLink":"http://x","taskRequirements":[{"task":{},"status":["a"]},{"task":{"id":"t0"},"status":["complete",null]}],)"
      R"("objectives":[{"id":"o1","type":"find","description":"d","optional":true,"maps":[null,{},{"normalizedName":"m"}],)"
      R"("items":[null,{},{"id":"i"}],"count":3}],)"
      R"("neededKeys":[{"keys":[{"id":"k1"}]},{"keys":[null,{}],"map":{"normalizedName":""}}]},)"
      R"({"id":"t2","name":"T2","trader":{"normalizedName":"p","name":"Bosun"},"wikiLink":"https://w",)"
      R"("kappaRequired":true,"taskRequirements":[],"objectives":[]})");
  auto r = parse_dataset(K::Tasks, body);
  ASSERT_TRUE(r) << parse_error_word(r.error());
  const auto& tasks = std::get<std::vector<Task>>(*r);
  ASSERT_EQ(tasks.size(), 2u);
  const auto& t = tasks[0];
  EXPECT_EQ(t.trader_name, "bosun");
  EXPECT_EQ(t.map, "woods");
  EXPECT_FALSE(t.map_name);
  EXPECT_FALSE(t.wiki);  // only https links are kept
  ASSERT_EQ(t.requires_.size(), 1u);
  EXPECT_EQ(t.requires_[0].task_id, "t0");
  EXPECT_EQ(t.requires_[0].status, std::vector<std::string>{"complete"});
  ASSERT_EQ(t.objectives.size(), 1u);
  EXPECT_EQ(t.objectives[0].maps, std::vector<std::string>{"m"});
  EXPECT_EQ(t.objectives[0].item_ids, std::vector<std::string>{"i"});
  EXPECT_EQ(t.objectives[0].count, 3u);
  EXPECT_FALSE(t.objectives[0].found_in_raid);
  ASSERT_EQ(t.needed_keys.size(), 1u);
  EXPECT_FALSE(t.needed_keys[0].map);
  EXPECT_EQ(tasks[1].wiki, "https://w");
  EXPECT_EQ(tasks[0].trader_name, "bosun");  // nothing carried over between records
  EXPECT_EQ(tasks[1].trader_name, "Bosun");
  EXPECT_TRUE(tasks[1].kappa_required);

  auto wiki = [&](const std::string& link) {
    auto res = parse_dataset(K::Tasks, tasks_body(task(R"("wikiLink":")" + link + "\"")));
    return res ? std::get<std::vector<Task>>(*res).at(0).wiki : std::optional<std::string>("failed");
  };
  EXPECT_EQ(wiki("https://"), "https://");
  EXPECT_FALSE(wiki("HTTPS://x"));
  EXPECT_FALSE(wiki("javascript:alert(1)"));
}

// Each record starts from defaults: the second item's short name falls back to its own name "B",
// not "SA". The second price has no average, no "updated" time, and a trader name taken from its
// own vendor.
TEST(DatasetReader, OptionalFieldsDoNotCarryOverBetweenRecords) {
  auto items = parse_dataset(K::Items, items_body(
      R"({"id":"a","name":"A","shortName":"SA","width":1,"height":1,"types":[]},)"
      R"({"id":"b","name":"B","width":1,"height":1,"types":[]})"));
  ASSERT_TRUE(items);
  EXPECT_EQ(std::get<std::vector<Item>>(*items)[1].short_name, "B");
  auto prices = parse_dataset(K::Prices, prices_body(
      R"({"id":"a","avg24hPrice":5,"updated":"u","sellFor":[{"priceRUB":3,"vendor":{"normalizedName":"v","name":"V"}}]},)"
      R"({"id":"b","sellFor":[{"priceRUB":3,"vendor":{"normalizedName":"w"}}]})"));
  ASSERT_TRUE(prices);
  const auto& p = std::get<std::vector<ItemPrice>>(*prices)[1];
  EXPECT_FALSE(p.avg24h);
  EXPECT_FALSE(p.updated);
  EXPECT_EQ(p.best_trader->trader_name, "w");
  auto tasks = parse_dataset(K::Tasks, tasks_body(
      R"({"id":"a","name":"A","trader":{"normalizedName":"p","name":"P"},"map":{"normalizedName":"m","name":"M"},)"
      R"("minPlayerLevel":3,"kappaRequired":true,"wikiLink":"https://x","taskRequirements":[],"objectives":[],)"
      R"("neededKeys":[{"keys":[{"id":"k"}]}]},)"
      R"({"id":"b","name":"B","trader":{"normalizedName":"q"},"taskRequirements":[],"objectives":[]})"));
  ASSERT_TRUE(tasks);
  const auto& t = std::get<std::vector<Task>>(*tasks)[1];
  EXPECT_EQ(t.trader_name, "q");
  EXPECT_FALSE(t.map);
  EXPECT_FALSE(t.min_level);
  EXPECT_FALSE(t.kappa_required);
  EXPECT_FALSE(t.wiki);
  EXPECT_TRUE(t.needed_keys.empty());

  // Nested records: objectives, requirements, offers and attributes, across entries and records.
  auto nested = parse_dataset(K::Tasks, tasks_body(
      R"({"id":"a","name":"A","trader":{"normalizedName":"p"},"taskRequirements":[{"task":{"id":"x"},"status":["s"]}],)"
      R"("objectives":[{"id":"o1","type":"t","description":"d","optional":true,"maps":[{"normalizedName":"m"}],)"
      R"("items":[{"id":"i"}],"count":2,"foundInRaid":true},null,)"
      R"({"id":"o2","type":"t","description":"d","optional":false,"maps":[]}],)"
      R"("neededKeys":[{"keys":[{"id":"k"}],"map":{"normalizedName":"m"}},{"keys":[{"id":"k2"}]}]},)"
      R"({"id":"b","name":"B","trader":{"normalizedName":"q"},"taskRequirements":[{"task":{},"status":[]},)"
      R"({"task":{"id":"y"},"status":[]}],"objectives":[{"type":"t","description":"d","optional":true,"maps":[]},)"
      R"({"id":"o3","type":"t","description":"d","optional":true,"maps":[{}]}]})"));
  ASSERT_TRUE(nested) << parse_error_word(nested.error());
  const auto& na = std::get<std::vector<Task>>(*nested)[0];
  const auto& nb = std::get<std::vector<Task>>(*nested)[1];
  ASSERT_EQ(na.objectives.size(), 2u);
  EXPECT_FALSE(na.objectives[1].count);
  EXPECT_FALSE(na.objectives[1].found_in_raid);
  EXPECT_TRUE(na.objectives[1].item_ids.empty());
  EXPECT_TRUE(na.objectives[1].maps.empty());
  ASSERT_EQ(na.needed_keys.size(), 2u);
  EXPECT_FALSE(na.needed_keys[1].map);
  ASSERT_EQ(nb.requires_.size(), 1u);  // the reference without id is dropped, not given "x"
  EXPECT_EQ(nb.requires_[0].task_id, "y");
  ASSERT_EQ(nb.objectives.size(), 1u);  // the objective without id is dropped, not given "o1"
  EXPECT_EQ(nb.objectives[0].id, "o3");
  EXPECT_TRUE(nb.objectives[0].maps.empty());
  EXPECT_FALSE(nb.objectives[0].count);

  // In the second record the first offer has no price, so u at 1 is best. Its name comes from u's
  // normalizedName, not from the first record's "V".
  auto offers = parse_dataset(K::Prices, prices_body(
      R"({"id":"a","sellFor":[{"priceRUB":9,"vendor":{"normalizedName":"v","name":"V"}},{"vendor":{"normalizedName":"u"}}]},)"
      R"({"id":"b","sellFor":[{"vendor":{"normalizedName":"v"}},{"priceRUB":1,"vendor":{"normalizedName":"u"}}]})"));
  ASSERT_TRUE(offers);
  const auto& ob = std::get<std::vector<ItemPrice>>(*offers)[1];
  ASSERT_TRUE(ob.best_trader);
  EXPECT_EQ(ob.best_trader->trader, "u");
  EXPECT_EQ(ob.best_trader->trader_name, "u");

  // The second station's requirement carries no attributes, so found_in_raid stays false even
  // though the first station set it. The requirement with an empty item is dropped.
  auto stations = parse_dataset(K::Hideout, R"({"data":{"hideoutStations":[)"
      R"({"id":"s","name":"S","levels":[{"level":1,"itemRequirements":[{"item":{"id":"i"},"count":1,)"
      R"("attributes":[{"type":"foundInRaid","value":"true"}]},{"item":{},"count":1}]}]},)"
      R"({"id":"t","name":"T","levels":[{"level":2,"itemRequirements":[{"item":{"id":"j"},"count":1},)"
      R"({"item":{},"count":1}]}]}]}})");
  ASSERT_TRUE(stations);
  const auto& st = std::get<std::vector<HideoutStation>>(*stations)[1];
  ASSERT_EQ(st.levels[0].items.size(), 1u);
  EXPECT_EQ(st.levels[0].items[0].item_id, "j");
  EXPECT_FALSE(st.levels[0].items[0].found_in_raid);
}

std::string hideout_body(const std::string& list) { return R"({"data":{"hideoutStations":[)" + list + "]}}"; }

TEST(DatasetReader, HideoutRecords) {
  // Puts a null entry before level 1, so levels.at(0) in `fir` is level 1 and shows that null
  // levels are skipped.
  auto station = [](const std::string& id, const std::string& reqs) {
    return R"({"id":")" + id + R"(","name":"S","levels":[null,{"level":1,"itemRequirements":[)" + reqs + "]}]}";
  };
  // found_in_raid is true only for type exactly "foundInRaid" with value exactly "true". Null
  // entries, a missing value, other types and null attributes leave it false.
  auto fir = [&](const std::string& attrs) -> std::optional<bool> {
    auto res = parse_dataset(K::Hideout, hideout_body(station("s", R"({"item":{"id":"i"},"count":2,"attributes":)" +
                                                                       attrs + "}")));
    if (!res) return std::nullopt;
    return std::get<std::vector<HideoutStation>>(*res).at(0).levels.at(0).items.at(0).found_in_raid;
  };
  EXPECT_EQ(fir("null"), false);
  EXPECT_EQ(fir(R"([{"type":"foundInRaid","value":"TRUE"}])"), false);
  EXPECT_EQ(fir(R"([{"type":"foundinraid","value":"true"}])"), false);
  EXPECT_EQ(fir(R"([null,{"type":"foundInRaid"},{"type":"foundInRaid","value":"true"},{"type":"x"}])"), true);

  // The 65-character item id gives limits_exceeded even though the station id is also empty. An
  // empty station id alone is schema_mismatch, while a requirement with an empty item passes. A
  // null count, a level of 1.5, missing levels, and hideoutStations given as null or as an object
  // all fail.
  const Case cases[] = {
      {K::Hideout, hideout_body(station("", R"({"item":{"id":")" + std::string(65, 'i') + R"("},"count":1})")),
       "limits_exceeded"},
      {K::Hideout, hideout_body(station("", "")), "schema_mismatch"},
      {K::Hideout, hideout_body(station("s", R"({"item":{},"count":1})")), "ok"},
      {K::Hideout, hideout_body(station("s", R"({"item":{"id":"i"},"count":null})")), "schema_mismatch"},
      {K::Hideout, hideout_body(R"({"id":"s","name":"S","levels":[{"level":1.5,"itemRequirements":[]}]})"),
       "schema_mismatch"},
      {K::Hideout, hideout_body(R"({"id":"s","name":"S"})"), "schema_mismatch"},
      {K::Hideout, R"({"data":{"hideoutStations":null}})", "schema_mismatch"},
      {K::Hideout, R"({"data":{"hideoutStations":{}}})", "schema_mismatch"},
  };
  for (const auto& c : cases) EXPECT_EQ(code(c.kind, c.body), c.expected) << c.body.substr(0, 200);
}

}  // namespace
}  // namespace va
