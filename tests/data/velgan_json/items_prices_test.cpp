/*
 * Tests how the normaliser turns the community items and prices documents into one body of the
 * form {"data":{"items":[...]}}. The helpers build a table for fixed paths, wrapping text in the
 * data envelope with wrapped() and docs() from the support header, and pass it to
 * normalise_documents; list_of reads the "items" list of the result back as JSON. The tests cover
 * unreadable documents, accepted envelope forms, the nesting limit, field conversion per kind and
 * the order in which documents are read, which decides the path named on failure.
 */
#include <gtest/gtest.h>

#include "data/velgan_json/normaliser.hpp"
#include "data/velgan_json/support.hpp"

using namespace va::velgan_json;
using namespace va::velgan_json::testing;
using nlohmann::json;
using va::Result;

namespace {

// These lists match what upstream_documents gives for items(Tr) and prices(Pve), so the normaliser
// sees the same paths it would in use.
const std::vector<std::string> kItemsPaths = {"regular/items", "regular/items_tr"};
const std::vector<std::string> kPricesPaths = {"pve/items", "pve/traders", "pve/traders_en"};

// `entries` must be the text of a JSON object mapping keys to item entries; the result is the full
// enveloped document.
std::string items_doc(const std::string& entries) { return wrapped("{\"items\":" + entries + "}"); }

// The items document is passed as given, not wrapped, so a test can hand in broken or unusual
// envelopes; the default translations map translates nothing.
Result<std::string> items_body(const std::string& items_document, const std::string& translations = "{}") {
  return normalise_documents(va::DatasetKind::Items, kItemsPaths,
                             docs({{"regular/items", items_document}, {"regular/items_tr", wrapped(translations)}}));
}

// Traders and their names default to empty objects, so only the items document varies unless a
// test supplies the others.
Result<std::string> prices_body(const std::string& items_document, const std::string& traders = "{}",
                                const std::string& trader_names = "{}") {
  return normalise_documents(va::DatasetKind::Prices, kPricesPaths,
                             docs({{"pve/items", items_document},
                                   {"pve/traders", wrapped(traders)},
                                   {"pve/traders_en", wrapped(trader_names)}}));
}

// Every way a document can be unreadable fails the dataset with "format" naming that document.
TEST(VelganJsonFrame, UnreadableDocumentsFailWithFormatAndTheirPath) {
  const std::string ok_items = items_doc("{}");
  // Each case pairs a label printed on failure with a body. The "too deep" case puts nested(127)
  // inside the outer object, 1 + 127 = 128 levels, one past the limit, in a member the reader
  // would otherwise skip. "data twice" is refused, while duplicate keys inside an entry keep the
  // last value (see entry "7" below).
  const std::pair<const char*, std::string> bad[] = {
      {"not json", "{\"data\":"},
      {"byte order mark", "\xEF\xBB\xBF" + ok_items},
      {"trailing characters", ok_items + " x"},
      {"second value", ok_items + "{}"},
      {"number at top", "5"},
      {"empty", ""},
      {"no data", "{\"other\":1}"},
      {"data twice", "{\"data\":{\"items\":{}},\"data\":{\"items\":{}}}"},
      {"empty array", "[]"},
      {"array of two", "[{\"items\":{}},1]"},
      {"broken skipped member", "{\"x\":[1,,2],\"data\":{\"items\":{}}}"},
      {"too deep skipped member", "{\"x\":" + nested(127) + ",\"data\":{\"items\":{}}}"},
      {"data null", "{\"data\":null}"},
      {"items missing", wrapped("{\"other\":{}}")},
      {"items array", wrapped("{\"items\":[]}")},
      {"items twice", wrapped("{\"items\":{},\"items\":{}}")},
      {"wrapper array of two", wrapped("[{},{}]")},
      {"invalid utf-8", wrapped("{\"items\":{\"a\":{\"id\":\"\xC3\"}}}")},
      {"lone surrogate", wrapped("{\"items\":{\"a\":{\"id\":\"\\udc00\"}}}")},
      {"control character in text", wrapped("{\"items\":{\"a\":{\"id\":\"a\nb\"}}}")},
  };
  // Whatever the fault, the code is "format" and the detail is the path the broken body sat under.
  for (const auto& [what, body] : bad) {
    auto r = items_body(body);
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(r.error().code, "format") << what;
    EXPECT_EQ(r.error().detail, "regular/items") << what;
  }

  // A document that is not in the table at all, or a broken translation document.
  auto missing = normalise_documents(va::DatasetKind::Items, kItemsPaths, docs({{"regular/items", ok_items}}));
  // A path in the list but absent from the table fails the same way and names the absent path.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), va::Error("format", "regular/items_tr"));
  auto bad_translation = normalise_documents(
      va::DatasetKind::Items, kItemsPaths, docs({{"regular/items", ok_items}, {"regular/items_tr", wrapped("[]")}}));
  // A translations document whose data is an array and not an object also fails and names the
  // translations path.
  ASSERT_FALSE(bad_translation);
  EXPECT_EQ(bad_translation.error().detail, "regular/items_tr");
}

TEST(VelganJsonFrame, AcceptedEnvelopeForms) {
  const std::string entry = R"({"a":{"id":"x","width":1,"height":1}})";
  // Accepted forms: whitespace around the document; a top-level array of one object in place of
  // the data envelope; data holding an array of one entries map; unknown members such as "meta" (2
  // + 125 = 127 levels deep) and "data.x", which are skipped.
  const std::string forms[] = {
      wrapped("{\"items\":" + entry + "}"),
      " \r\n\t" + wrapped("{\"items\":" + entry + "}") + "\n ",
      "[{\"items\":" + entry + "}]",
      wrapped("[" + entry + "]"),
      "{\"meta\":{\"deep\":" + nested(125) + "},\"data\":{\"x\":null,\"items\":" + entry + "}}",
  };
  for (const auto& body : forms) {
    auto list = list_of(items_body(body), "items");
    ASSERT_EQ(list.size(), 1u) << body;
    EXPECT_EQ(list[0]["id"], "x");
  }
  // An empty items map gives an empty list for both kinds, not an error.
  EXPECT_EQ(list_of(items_body(items_doc("{}")), "items"), json::array());
  EXPECT_EQ(list_of(prices_body(items_doc("{}")), "items"), json::array());
}

// Arrays and objects may nest 127 deep; the 128th level fails, and a document of millions of
// opening brackets is refused at that level instead of exhausting the stack.
TEST(VelganJsonFrame, NestingLimit) {
  // For 127 the entry gets nested(123) under its four enclosing objects.
  auto with_extra = [](int total_depth) {
    // Envelope (1) + data (2) + items (3) + entry (4) + member nesting.
    std::string inner = nested(total_depth - 4, "1");
    return items_doc("{\"a\":{\"id\":\"x\",\"width\":1,\"height\":1,\"deep\":" + inner + "}}");
  };
  EXPECT_TRUE(items_body(with_extra(127)));
  EXPECT_FALSE(items_body(with_extra(128)));

  // Ten million '[' with none closed; only the refusal code is checked.
  std::string bomb = "{\"data\":" + std::string(10'000'000, '[');
  auto r = items_body(bomb);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "format");
}

TEST(VelganJsonItems, ConversionDropsDefaultsAndTranslations) {
  // "1": width "2" becomes 2, height 2.5 becomes 3, non-text types are dropped. Dropped: "2" (no
  // height), "3" (empty id), "4" (numeric id), "5" (not an object). "6": non-text shortName
  // becomes null. "7": the last id and width win; unknown members are ignored. "8": negative and
  // large sizes pass through; types that are not an array become [].
  const std::string items = items_doc(R"({
    "1": {"id":"w", "width":"2", "height":2.5, "name":"k", "shortName":"s", "types":["a","",3,"b"]},
    "2": {"id":"noheight", "width":1},
    "3": {"id":"", "width":1, "height":1},
    "4": {"id":5, "width":1, "height":1},
    "5": "not an object",
    "6": {"id":"blank", "width":1, "height":1, "name":"empty", "shortName":7},
    "7": {"id":"dup", "id":"dup2", "width":1, "width":4, "height":1, "extra":{"n":[{}]}},
    "8": {"id":"neg", "width":-1, "height":300, "types":"x"}
  })");
  // "k" appears twice in the translations, so "Çeviri" wins; "empty" translates to "" and that
  // empty name is kept.
  auto list = list_of(items_body(items, R"({"k":"first","k":"Çeviri","empty":"","num":5})"), "items");
  json expected = json::parse(R"([
    {"id":"w","name":"Çeviri","shortName":"s","width":2,"height":3,"types":["a","","b"]},
    {"id":"blank","name":"","shortName":null,"width":1,"height":1,"types":[]},
    {"id":"dup2","name":null,"shortName":null,"width":4,"height":1,"types":[]},
    {"id":"neg","name":null,"shortName":null,"width":-1,"height":300,"types":[]}
  ])");
  // Surviving entries keep document order; absent texts are null and absent types are [].
  EXPECT_EQ(list, expected);
}

TEST(VelganJsonPrices, ConversionKeepsEveryItemAndResolvesVendors) {
  // Trader t1 is given twice and the later entry ("b") is used. t2 has no name, so both vendor
  // texts fall back to its id; t3's non-text name and empty normalizedName fall back the same way.
  const std::string traders = R"({
    "a": {"id":"t1", "name":"tk", "normalizedName":"first"},
    "b": {"id":"t1", "name":"Later", "normalizedName":"later"},
    "c": {"id":"t2"},
    "d": {"id":"t3", "name":5, "normalizedName":""},
    "e": {"id":""},
    "f": [1]
  })";
  // Item "p": "100" and "12.5" become 100 and 13, -7 and "" are kept. Offers to an unknown, empty
  // or missing trader, and the non-object 7, are dropped; t2 without a price stays with null; "9"
  // becomes 9; the repeated t1 offer appears twice. Item "3": non-array offers give [], and a
  // numeric updated or boolean avg give null.
  const std::string items = items_doc(R"({
    "1": {"id":"p", "basePrice":"100", "avg24hPrice":"12.5", "lastLowPrice":-7, "updated":"",
          "sellToTrader":[{"trader":"t1","priceRUB":300}, {"trader":"nobody","priceRUB":1}, {"trader":"","priceRUB":2},
                          {"trader":"t2"}, {"trader":"t3","priceRUB":"9"}, {"priceRUB":5}, 7, {"trader":"t1","priceRUB":300}]},
    "2": {"id":"bare"},
    "3": {"id":"x", "sellToTrader":{"trader":"t1"}, "updated":5, "avg24hPrice":true}
  })");
  // The vendor name is looked up in traders_en by the trader's name: "Later" gives "Later EN", and
  // "tk" is never used because t1's later entry replaced it.
  auto list = list_of(prices_body(items, traders, R"({"tk":"ignored","Later":"Later EN"})"), "items");
  json expected = json::parse(R"([
    {"id":"p","basePrice":100,"avg24hPrice":13,"lastLowPrice":-7,"updated":"","sellFor":[
      {"priceRUB":300,"vendor":{"name":"Later EN","normalizedName":"later"}},
      {"priceRUB":null,"vendor":{"name":"t2","normalizedName":"t2"}},
      {"priceRUB":9,"vendor":{"name":"t3","normalizedName":"t3"}},
      {"priceRUB":300,"vendor":{"name":"Later EN","normalizedName":"later"}}]},
    {"id":"bare","basePrice":0,"avg24hPrice":null,"lastLowPrice":null,"updated":null,"sellFor":[]},
    {"id":"x","basePrice":0,"avg24hPrice":null,"lastLowPrice":null,"updated":null,"sellFor":[]}
  ])");
  EXPECT_EQ(list, expected);
}

TEST(VelganJsonPrices, DocumentOrderAndModes) {
  const std::string items = items_doc(R"({"1":{"id":"p","sellToTrader":[{"trader":"t","priceRUB":1}]}})");
  // The traders documents are read first: a missing one fails even when no item has offers.
  auto no_traders = normalise_documents(va::DatasetKind::Prices, kPricesPaths,
                                        docs({{"pve/items", "broken"}, {"pve/traders_en", wrapped("{}")}}));
  ASSERT_FALSE(no_traders);
  EXPECT_EQ(no_traders.error().detail, "pve/traders");
  auto traders_array = prices_body(items, "[]");
  ASSERT_FALSE(traders_array);
  EXPECT_EQ(traders_array.error().detail, "pve/traders");
  // With the traders valid, a non-object names document is the next failure.
  auto names_bad = prices_body(items, "{}", "5");
  ASSERT_FALSE(names_bad);
  EXPECT_EQ(names_bad.error().detail, "pve/traders_en");
  // The items document "{}" has no data member, so the items path is named only after both trader
  // documents have read.
  auto items_bad = prices_body("{}");
  ASSERT_FALSE(items_bad);
  EXPECT_EQ(items_bad.error().detail, "pve/items");

  // The regular documents give the same body as the pve ones.
  const std::string traders = R"({"a":{"id":"t","name":"T","normalizedName":"flea-market"}})";
  auto pve = prices_body(items, traders);
  // Same content under the regular paths.
  auto regular = normalise_documents(va::DatasetKind::Prices, {"regular/items", "regular/traders", "regular/traders_en"},
                                     docs({{"regular/items", items},
                                           {"regular/traders", wrapped(traders)},
                                           {"regular/traders_en", wrapped("{}")}}));
  ASSERT_TRUE(pve);
  ASSERT_TRUE(regular);
  EXPECT_EQ(*pve, *regular);
  // Missing numbers become 0 (basePrice) or null, and the vendor comes from the traders document
  // because traders_en is empty.
  EXPECT_EQ(*pve,
            R"({"data":{"items":[{"id":"p","basePrice":0,"avg24hPrice":null,"lastLowPrice":null,"updated":null,)"
            R"("sellFor":[{"priceRUB":1,"vendor":{"name":"T","normalizedName":"flea-market"}}]}]}})");
}

TEST(VelganJsonItems, TextsAreEscapedInTheBody) {
  // The id holds a quote, a backslash, U+0001 and a newline as escapes; the name uses the escaped
  // slash "\/".
  auto body = items_body(items_doc(R"({"1":{"id":"q\"\\\u0001\n","width":1,"height":1,"name":"a\/b"}})"));
  ASSERT_TRUE(body);
  EXPECT_NE(body->find(R"("id":"q\"\\\u0001\n")"), std::string::npos) << *body;
  auto list = list_of(body, "items");
  EXPECT_EQ(list[0]["id"], "q\"\\\x01\n");
  EXPECT_EQ(list[0]["name"], "a/b");
}

}  // namespace
