/*
 * Covers building a price tip: per-cell prices, choosing items from a match, and collecting quest
 * and hideout needs. Also covers the fixed JSON layout, the row count and window placement, and
 * the form-encoded page address that carries the first tip.
 */
#include <gtest/gtest.h>

#include "ocr/tip.hpp"
#include "ocr/tip_window.hpp"

namespace va {
namespace {

// The name is "Name " plus the id, the short name is the id, and w × h is the size in cells.
Item item(std::string id, uint8_t w = 1, uint8_t h = 1) { return Item{id, "Name " + id, id, w, h, {}}; }

// Every price carries the same trader offer, "Trader One" at 77.
ItemPrice price(std::string id, std::optional<int64_t> low, std::optional<int64_t> avg) {
  return ItemPrice{id, avg, low, std::nullopt, TraderOffer{"t1", "Trader One", 77}};
}

// Every snapshot is stamped 1'700'000'000'000 ms from the relay, so tests can check that time
// passes through.
DatasetSnapshot<ItemPrice> prices(std::vector<ItemPrice> list, Freshness f = Freshness::Fresh) {
  return DatasetSnapshot<ItemPrice>{std::move(list), 1'700'000'000'000, DataSource::Relay, f};
}

// The per-cell price divides the flea low, or the 24 h average when there is none, by the cells.
// 30001 / 6 gives 5000, and 5 / 2 = 2.5 rounds to 3. With neither price there is none.
TEST(TipPrices, PerCellPrice) {
  struct Case {
    uint8_t w, h;
    std::optional<int64_t> low, avg;
    std::optional<int64_t> per_cell;
  } cases[] = {
      {2, 3, 30001, std::nullopt, 5000},
      {1, 1, std::nullopt, 1235, 1235},
      {0, 2, 100, 999, 50},      // a side of 0 counts as 1; the flea price comes first
      {2, 1, 5, std::nullopt, 3},  // 2.5 rounds away from zero
      {1, 1, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Item it = item("x", c.w, c.h);
    ItemPrice p = price("x", c.low, c.avg);
    EXPECT_EQ(item_price_view(it, &p).per_cell, c.per_cell) << int(c.w) << "×" << int(c.h);
  }
  // Without a price record every price field, and the trader, stays empty.
  auto bare = item_price_view(item("x"), nullptr);
  EXPECT_FALSE(bare.flea_low || bare.avg24h || bare.per_cell || bare.trader_name || bare.trader_price);
}

TEST(TipPrices, CandidatesPricesAndFreshness) {
  const std::vector<Item> items{item("a"), item("b")};
  auto list = prices({price("a", 10, 20), price("b", 30, 40)});

  auto tip = evaluate_tip_prices(MatchOne{"a", 0.9}, items, list, true);
  ASSERT_TRUE(tip);
  ASSERT_EQ(tip->items.size(), 1u);
  EXPECT_EQ(tip->items[0].flea_low, 10);
  EXPECT_EQ(tip->items[0].trader_name, "Trader One");
  EXPECT_FALSE(tip->low_confidence);
  EXPECT_TRUE(tip->pve);
  EXPECT_EQ(tip->prices_at_ms, 1'700'000'000'000);
  EXPECT_EQ(tip->freshness, Freshness::Fresh);

  // Two candidates of which only the second is in the item list: one item, low confidence.
  auto two = evaluate_tip_prices(MatchTwo{{"gone", 0.7}, {"b", 0.66}}, items, list, false);
  ASSERT_TRUE(two);
  ASSERT_EQ(two->items.size(), 1u);
  EXPECT_EQ(two->items[0].id, "b");
  EXPECT_TRUE(two->low_confidence);

  // Prices too old to show: every price null, the time and freshness still told.
  auto hidden = evaluate_tip_prices(MatchOne{"a", 1}, items, prices(list.data, Freshness::Hidden), false);
  ASSERT_TRUE(hidden);
  EXPECT_FALSE(hidden->items[0].flea_low || hidden->items[0].per_cell || hidden->items[0].trader_price);
  EXPECT_EQ(hidden->prices_at_ms, 1'700'000'000'000);
  EXPECT_EQ(hidden->freshness, Freshness::Hidden);

  // No snapshot at all gives no time and freshness None.
  auto none = evaluate_tip_prices(MatchOne{"a", 1}, items, std::optional<TipPrices>(), false);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->prices_at_ms, std::nullopt);
  EXPECT_EQ(none->freshness, Freshness::None);

  // No match, or a match whose item is not listed, yields no tip.
  EXPECT_FALSE(evaluate_tip_prices(NoMatch{}, items, list, false));
  EXPECT_FALSE(evaluate_tip_prices(MatchOne{"gone", 1}, items, list, false));
}

Task quest(std::string id, std::vector<TaskObjective> objectives) {
  Task t;
  t.id = id;
  t.name = "Quest " + id;
  t.objectives = std::move(objectives);
  return t;
}
TaskObjective objective(std::string kind, std::vector<std::string> items, std::optional<uint32_t> count,
                        bool fir = false, bool optional = false) {
  TaskObjective o;
  o.kind = std::move(kind);
  o.item_ids = std::move(items);
  o.count = count;
  o.found_in_raid = fir;
  o.optional = optional;
  return o;
}

// q1 yields two needs: the found-in-raid hand-in of 2, and plantItem with no count as 1; shoot is
// no hand-in. q2 is done and q3's objective is optional, so both add nothing. With the station
// built to 2, only levels 3 and 4 remain, sorted ascending. Three needs are shown and the rest are
// counted in more_needs.
TEST(TipNeeds, OpenQuestsThenUnbuiltLevelsThreeShown) {
  const std::vector<Task> quests{
      quest("q1", {objective("giveItem", {"x"}, 2, true), objective("shoot", {"x"}, 5),
                   objective("plantItem", {"y", "x"}, std::nullopt)}),
      quest("q2", {objective("giveItem", {"x"}, 9)}),                          // done
      quest("q3", {objective("giveItem", {"x"}, 1, false, /*optional=*/true)}),  // optional
  };
  const std::vector<HideoutStation> stations{
      HideoutStation{"s1", "Station One",
                     {StationLevel{4, {LevelRequirement{"x", 4, false}}}, StationLevel{1, {LevelRequirement{"x", 1, false}}},
                      StationLevel{3, {LevelRequirement{"x", 3, true}, LevelRequirement{"x", 0, false}}},
                      StationLevel{2, {LevelRequirement{"x", 2, false}}}}},
  };
  const std::map<std::string, uint32_t> built{{"s1", 2}};
  std::vector<PriceTipItem> items{PriceTipItem{}};
  items[0].id = "x";
  collect_tip_needs(items, &quests, {"q2"}, &stations, built);

  // q1 gives two needs (the shoot objective is no hand-in); levels 3 and 4, level 3 first.
  const std::vector<PriceTipNeed> want{
      {"task", "Quest q1", std::nullopt, 2, true},
      {"task", "Quest q1", std::nullopt, 1, false},  // no count: 1
      {"hideout", "Station One", 3u, 3, true},
  };
  EXPECT_EQ(items[0].needs, want);
  EXPECT_EQ(items[0].more_needs, 1u);  // level 4; the count-0 requirement is not listed

  // Missing lists add nothing of their kind.
  collect_tip_needs(items, nullptr, {}, &stations, {});
  EXPECT_EQ(items[0].needs.size(), 3u);
  EXPECT_EQ(items[0].needs[0].level, 1u);
  EXPECT_EQ(items[0].more_needs, 1u);
  collect_tip_needs(items, nullptr, {}, nullptr, {});
  EXPECT_TRUE(items[0].needs.empty());
  EXPECT_EQ(items[0].more_needs, 0u);
}

// Keys keep a fixed order, absent values are written as null, and no snapshot gives freshness
// "none".
TEST(TipJson, KeysInOrderAndNullsForAbsentValues) {
  PriceTip tip;
  PriceTipItem it = item_price_view(item("a"), nullptr);
  it.needs.push_back(PriceTipNeed{"hideout", "Med", 2u, 1, true});
  tip.items.push_back(it);
  EXPECT_EQ(price_tip_json_text(tip),
            R"({"items":[{"id":"a","name":"Name a","short_name":"a","flea_low":null,"avg24h":null,"per_cell":null,)"
            R"("trader_name":null,"trader_price":null,"needs":[{"kind":"hideout","name":"Med","level":2,"count":1,)"
            R"("fir":true}],"more_needs":0}],"low_confidence":false,"pve":false,"prices_at_ms":null,"freshness":"none"})");
}

// Builds one item per pair, with that many empty needs and that more_needs.
PriceTip tip_with_needs(std::vector<std::pair<size_t, uint32_t>> per_item) {
  PriceTip tip;
  for (auto [needs, more] : per_item) {
    PriceTipItem it;
    it.needs.resize(needs);
    it.more_needs = more;
    tip.items.push_back(it);
  }
  return tip;
}

// Rows: an item with needs adds one heading plus one per need, and one more row when more_needs is
// set. So 3 + 2 gives 3 + 1 + 1 = 5. The window is 300 × (150 + 18 per row) times the scale, with
// its corner 12 px left of and above the cursor, e.g. 1000 − 300 − 12 = 688.
TEST(TipWindow, RowsSizeAndPlacement) {
  EXPECT_EQ(price_tip_rows(tip_with_needs({{0, 0}})), 0u);
  EXPECT_EQ(price_tip_rows(tip_with_needs({{3, 2}})), 5u);
  EXPECT_EQ(price_tip_rows(tip_with_needs({{1, 0}, {1, 0}})), 4u);

  const ScreenRect mon{0, 0, 1920, 1080};
  struct Case {
    uint32_t rows;
    int32_t x, y;
    double scale;
    TipPlacement want;
  } cases[] = {
      {0, 1000, 800, 1.0, {688, 638, 300, 150}},
      {5, 1000, 800, 1.0, {688, 548, 300, 240}},
      {4, 1000, 800, 1.0, {688, 566, 300, 222}},
      {0, 1000, 800, 1.5, {538, 563, 450, 225}},
      {0, 100, 100, 1.0, {0, 0, 300, 150}},          // clamped into the monitor
      {0, 1000, 800, 0.0, {688, 638, 300, 150}},     // a bad scale sizes as 1
      {0, 1000, 800, std::nan(""), {688, 638, 300, 150}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(price_tip_placement(c.rows, c.x, c.y, c.scale, mon), c.want) << c.rows << " @" << c.scale;
  }
  // A monitor smaller than the window keeps the window at its origin.
  EXPECT_EQ(price_tip_placement(0, 50, 50, 1.0, ScreenRect{-200, 10, 100, 100}), (TipPlacement{-200, 10, 300, 150}));
}

// form_urlencode keeps letters, digits and *-._, turns a space into '+' and writes every other
// byte as upper-case %XX, '~' included. The page is "pricetip.html#" followed by the encoded tip
// JSON.
TEST(TipWindow, FirstTipTravelsFormEncodedInThePageAddress) {
  EXPECT_EQ(form_urlencode("a b*-._~/\u0418"), "a+b*-._%7E%2F%D0%98");
  PriceTip tip;
  PriceTipItem it;
  it.id = "x";
  it.name = "\u0418 q";
  tip.items.push_back(it);
  const std::string page = price_tip_page(tip);
  ASSERT_EQ(page.rfind("pricetip.html#", 0), 0u);
  EXPECT_NE(page.find("%22name%22%3A%22%D0%98+q%22"), std::string::npos) << page;
}

}  // namespace
}  // namespace va
