#pragma once
// What the price tooltip shows: for each matched item its flea-market and average prices, the
// price per inventory cell, the best trader offer, and the player's open needs for it (quests not
// yet done and hideout levels not yet built that ask for it).
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/catalogue.hpp"
#include "data/model.hpp"
#include "data/store.hpp"
#include "search/item_search.hpp"

namespace va {

struct PriceTipNeed {
  std::string kind;  // "task" or "hideout"
  std::string name;
  std::optional<uint32_t> level;  // the station level; none for a quest
  uint32_t count = 0;
  bool fir = false;
  bool operator==(const PriceTipNeed&) const = default;
};

inline constexpr size_t kShownNeeds = 3;

struct PriceTipItem {
  std::string id;
  std::string name;
  std::string short_name;
  std::optional<int64_t> flea_low;
  std::optional<int64_t> avg24h;
  std::optional<int64_t> per_cell;
  std::optional<std::string> trader_name;
  std::optional<int64_t> trader_price;
  std::vector<PriceTipNeed> needs;  // at most three
  uint32_t more_needs = 0;          // needs left out of `needs`
  bool operator==(const PriceTipItem&) const = default;
};

struct PriceTip {
  std::vector<PriceTipItem> items;  // one or two
  bool low_confidence = false;      // the match had two candidates
  bool pve = false;                 // the game mode whose prices and quests were used
  std::optional<int64_t> prices_at_ms;
  Freshness freshness = Freshness::None;
};

// The tip's items with their prices (no needs yet); none when the outcome has no candidate or no
// candidate is in the item list. Prices are left out when there is no prices dataset or it is too
// old to show.
std::optional<PriceTip> evaluate_tip_prices(const MatchOutcome& outcome, const std::vector<Item>& items,
                                            const std::optional<DatasetSnapshot<ItemPrice>>& prices, bool pve);

// The prices as the tip reads them, without owning the list.
struct TipPrices {
  const std::vector<ItemPrice>* data = nullptr;
  uint64_t fetched_at_ms = 0;
  Freshness freshness = Freshness::Fresh;
};
std::optional<PriceTip> evaluate_tip_prices(const MatchOutcome& outcome, const std::vector<Item>& items,
                                            const std::optional<TipPrices>& prices, bool pve);

// One item's entry; every price field is null without a price record.
PriceTipItem item_price_view(const Item& item, const ItemPrice* price);

// Fills `needs` and `more_needs` of every item: the open quests' required hand-ins first, then the
// unbuilt hideout levels' requirements, three shown and the rest counted. A missing list adds
// nothing of its kind.
void collect_tip_needs(std::vector<PriceTipItem>& items, const std::vector<Task>* quests,
                       const std::set<std::string>& done, const std::vector<HideoutStation>* stations,
                       const std::map<std::string, uint32_t>& built);

// The tip as the tooltip page reads it, keys in their fixed order.
nlohmann::ordered_json price_tip_json(const PriceTip& tip);
// The same as compact JSON text; bytes that are not UTF-8 are replaced.
std::string price_tip_json_text(const PriceTip& tip);

}  // namespace va
