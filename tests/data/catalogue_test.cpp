/*
 * Checks the dataset catalogue: key spelling and order over its 14 datasets, exact key parsing,
 * and the age thresholds that make each kind fresh, stale or hidden. Also checks how stored source
 * words map back, and the error text for a bad `lang` or a missing `mode` argument.
 */
#include "data/catalogue.hpp"

#include <gtest/gtest.h>

#include <set>

namespace va {
namespace {

// Keys are lowercase kind, then language and/or mode, joined by dots. Parsing accepts only that
// exact form, so reordered segments or a capital letter give nothing.
TEST(DatasetCatalogue, KeysAndOrder) {
  EXPECT_EQ(dataset_key(DatasetId::tasks(Language::Ru, GameMode::Pve)), "tasks.ru.pve");
  const auto all = all_datasets();
  std::set<std::string> keys;
  for (const auto& id : all) keys.insert(dataset_key(id));
  EXPECT_EQ(keys.size(), 14u);
  EXPECT_EQ(dataset_key(all.front()), "items.en");
  EXPECT_EQ(dataset_key(all[3]), "prices.regular");
  EXPECT_EQ(dataset_key(all[7]), "tasks.tr.regular");
  EXPECT_EQ(dataset_key(all.back()), "hideout.ru");
  EXPECT_EQ(dataset_from_key("tasks.en.pve"), DatasetId::tasks(Language::En, GameMode::Pve));
  EXPECT_FALSE(dataset_from_key("tasks.pve.en"));
  EXPECT_FALSE(dataset_from_key("Items.en"));
}

// Each age equal to a threshold is already past it. Items and tasks turn stale at 604800000 ms (7
// days). Prices turn stale at 3600000 (1 hour) and hidden at 86400000 (1 day). Hideout is still
// fresh at 29 days and stale at 2592000000 (30 days).
TEST(DatasetCatalogue, FreshnessEdges) {
  const uint64_t now = 10'000'000'000;
  struct Case {
    DatasetKind kind;
    uint64_t age;
    Freshness expected;
  } cases[] = {
      {DatasetKind::Items, 604'799'999, Freshness::Fresh},
      {DatasetKind::Items, 604'800'000, Freshness::Stale},
      {DatasetKind::Tasks, 604'800'000, Freshness::Stale},
      {DatasetKind::Prices, 3'599'999, Freshness::Fresh},
      {DatasetKind::Prices, 3'600'000, Freshness::Stale},
      {DatasetKind::Prices, 86'399'999, Freshness::Stale},
      {DatasetKind::Prices, 86'400'000, Freshness::Hidden},
      {DatasetKind::Hideout, 29ull * 86'400'000, Freshness::Fresh},
      {DatasetKind::Hideout, 2'592'000'000, Freshness::Stale},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(freshness_for(c.kind, now - c.age, now), c.expected) << kind_word(c.kind) << " " << c.age;
  }
  // A fetch time 5 ms ahead of `now` counts as fresh for every kind, rather than as a negative
  // age.
  for (auto kind : {DatasetKind::Items, DatasetKind::Prices, DatasetKind::Tasks, DatasetKind::Hideout}) {
    EXPECT_EQ(freshness_for(kind, now + 5, now), Freshness::Fresh);
  }
}

// Only the exact lowercase words map to their sources. A capitalised word or an empty string falls
// back to Disk.
TEST(DatasetCatalogue, StoredSourceWords) {
  EXPECT_EQ(source_from_stored("relay"), DataSource::Relay);
  EXPECT_EQ(source_from_stored("upstream"), DataSource::Upstream);
  EXPECT_EQ(source_from_stored("bundled"), DataSource::Bundled);
  EXPECT_EQ(source_from_stored("Relay"), DataSource::Disk);
  EXPECT_EQ(source_from_stored(""), DataSource::Disk);
}

// `lang` must be the string "en", "tr" or "ru" exactly. Wrong case, another language, a number or
// a missing key all fail with a message naming both the argument and the command.
TEST(DatasetCatalogue, LanguageArgument) {
  using nlohmann::json;
  EXPECT_EQ(deserialize_language(json{{"lang", "tr"}}, "get_items").value(), Language::Tr);
  for (const json& bad : {json{{"lang", "EN"}}, json{{"lang", "de"}}, json{{"lang", 1}}, json::object()}) {
    auto r = deserialize_language(bad, "get_items");
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().detail.find("`lang`"), std::string::npos) << r.error().detail;
    EXPECT_NE(r.error().detail.find("get_items"), std::string::npos);
  }
  auto unknown = deserialize_language(json{{"lang", "xx"}}, "get_tasks");
  EXPECT_EQ(unknown.error().detail,
            "invalid args `lang` for command `get_tasks`: unknown variant `xx`, expected one of `en`, `tr`, `ru`");
  auto missing = deserialize_game_mode(json::object(), "get_prices");
  EXPECT_EQ(missing.error().detail,
            "invalid args `mode` for command `get_prices`: command get_prices missing required key mode");
}

}  // namespace
}  // namespace va
