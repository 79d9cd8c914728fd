/*
 * Turns an item match into the price tooltip's data. evaluate_tip_prices looks up the matched
 * items and, unless prices are hidden, their price rows, and builds one view per item through
 * item_price_view. collect_tip_needs then fills each view with open quest and hideout needs, and
 * price_tip_json_text serialises the result for the window. Lookups are linear scans by item id,
 * taking the first row that matches.
 */
#include "ocr/tip.hpp"

#include <cmath>
#include <limits>

namespace va {

namespace {

// round(base ÷ cells), halves away from zero, saturating; a non-number gives 0.
int64_t rounded_share(int64_t base, int64_t cells) {
  // With cells at least 1, 25,000 over 4 gives 6,250 and 10 over 4 gives 2.5, rounded to 3.
  const double v = std::round(static_cast<double>(base) / static_cast<double>(cells));
  if (std::isnan(v)) return 0;
  // The literal rounds to 2^63 as a double, so anything at or past it saturates instead of
  // reaching a cast that cannot represent it.
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

}  // namespace

PriceTipItem item_price_view(const Item& item, const ItemPrice* price) {
  PriceTipItem out;
  out.id = item.id;
  out.name = item.name;
  out.short_name = item.short_name;
  if (!price) return out;
  out.flea_low = price->last_low;
  out.avg24h = price->avg24h;
  if (price->best_trader) {
    out.trader_name = price->best_trader->trader_name;
    out.trader_price = price->best_trader->price_rub;
  }
  // The lowest flea price is preferred and the 24-hour average is used only when it is absent; a 2
  // × 3 item with a low of 30,000 gets 5,000 per cell.
  const std::optional<int64_t> base = price->last_low ? price->last_low : price->avg24h;
  if (base) {
    // A side of 0 is counted as 1, so the division never sees zero cells.
    const int64_t cells = int64_t{std::max<uint8_t>(item.width, 1)} * std::max<uint8_t>(item.height, 1);
    out.per_cell = rounded_share(*base, cells);
  }
  return out;
}

std::optional<PriceTip> evaluate_tip_prices(const MatchOutcome& outcome, const std::vector<Item>& items,
                                            const std::optional<DatasetSnapshot<ItemPrice>>& prices, bool pve) {
  std::optional<TipPrices> view;
  if (prices) view = TipPrices{&prices->data, prices->fetched_at_ms, prices->freshness};
  return evaluate_tip_prices(outcome, items, view, pve);
}

std::optional<PriceTip> evaluate_tip_prices(const MatchOutcome& outcome, const std::vector<Item>& items,
                                            const std::optional<TipPrices>& prices, bool pve) {
  std::vector<std::string> ids;
  bool low_confidence = false;
  // A single match gives one item; two close matches give both, marked low confidence; any other
  // outcome yields no tip.
  if (const auto* one = std::get_if<MatchOne>(&outcome)) {
    ids.push_back(one->item_id);
  } else if (const auto* two = std::get_if<MatchTwo>(&outcome)) {
    ids.push_back(two->best.item_id);
    ids.push_back(two->second.item_id);
    low_confidence = true;
  } else {
    return std::nullopt;
  }
  // Hidden or absent prices still show the items, without price fields; the fetch time and
  // freshness are still copied below when a snapshot exists.
  const bool hidden = !prices || prices->freshness == Freshness::Hidden;

  PriceTip tip;
  for (const auto& id : ids) {
    const Item* item = nullptr;
    for (const auto& it : items) {
      if (it.id == id) {
        item = &it;
        break;
      }
    }
    if (!item) continue;
    const ItemPrice* price = nullptr;
    if (!hidden) {
      for (const auto& p : *prices->data) {
        if (p.item_id == id) {
          price = &p;
          break;
        }
      }
    }
    tip.items.push_back(item_price_view(*item, price));
  }
  // Ids missing from the item list are skipped, so a match whose items are all unknown gives no
  // tip.
  if (tip.items.empty()) return std::nullopt;
  tip.low_confidence = low_confidence;
  tip.pve = pve;
  if (prices) {
    tip.prices_at_ms = static_cast<int64_t>(prices->fetched_at_ms);
    tip.freshness = prices->freshness;
  } else {
    tip.freshness = Freshness::None;
  }
  return tip;
}

// For each item: non-optional giveItem or plantItem objectives of quests not in done that list its
// id (count 1 when unset), then requirements of hideout levels above the built level, in ascending
// level order, skipping zero counts.
void collect_tip_needs(std::vector<PriceTipItem>& items, const std::vector<Task>* quests,
                       const std::set<std::string>& done, const std::vector<HideoutStation>* stations,
                       const std::map<std::string, uint32_t>& built) {
  for (auto& item : items) {
    const std::string& x = item.id;
    std::vector<PriceTipNeed> found;
    if (quests) {
      for (const auto& quest : *quests) {
        if (done.count(quest.id)) continue;
        for (const auto& obj : quest.objectives) {
          if (obj.optional || (obj.kind != "giveItem" && obj.kind != "plantItem")) continue;
          bool wanted = false;
          for (const auto& id : obj.item_ids) wanted = wanted || id == x;
          if (!wanted) continue;
          found.push_back(PriceTipNeed{"task", quest.name, std::nullopt, obj.count.value_or(1), obj.found_in_raid});
        }
      }
    }
    if (stations) {
      for (const auto& station : *stations) {
        auto b = built.find(station.id);
        const uint32_t built_level = b == built.end() ? 0 : b->second;
        std::vector<const StationLevel*> open;
        for (const auto& level : station.levels)
          if (level.level > built_level) open.push_back(&level);
        std::stable_sort(open.begin(), open.end(),
                         [](const StationLevel* l, const StationLevel* r) { return l->level < r->level; });
        for (const StationLevel* level : open) {
          for (const auto& req : level->items) {
            if (req.item_id != x || req.count == 0) continue;
            found.push_back(PriceTipNeed{"hideout", station.name, level->level, req.count, req.found_in_raid});
          }
        }
      }
    }
    // Quest needs come first, so they are kept over hideout ones when the list is cut; with two
    // more entries found than kShownNeeds, more_needs becomes 2.
    item.more_needs = found.size() > kShownNeeds ? static_cast<uint32_t>(found.size() - kShownNeeds) : 0;
    if (found.size() > kShownNeeds) found.resize(kShownNeeds);
    item.needs = std::move(found);
  }
}

nlohmann::ordered_json price_tip_json(const PriceTip& tip) {
  using nlohmann::ordered_json;
  // An empty optional becomes JSON null, so every key is present in each item object.
  auto opt = [](const auto& v) -> ordered_json { return v ? ordered_json(*v) : ordered_json(nullptr); };
  ordered_json items = ordered_json::array();
  for (const auto& item : tip.items) {
    ordered_json needs = ordered_json::array();
    for (const auto& need : item.needs) {
      ordered_json n;
      n["kind"] = need.kind;
      n["name"] = need.name;
      n["level"] = opt(need.level);
      n["count"] = need.count;
      n["fir"] = need.fir;
      needs.push_back(std::move(n));
    }
    ordered_json j;
    j["id"] = item.id;
    j["name"] = item.name;
    j["short_name"] = item.short_name;
    j["flea_low"] = opt(item.flea_low);
    j["avg24h"] = opt(item.avg24h);
    j["per_cell"] = opt(item.per_cell);
    j["trader_name"] = opt(item.trader_name);
    j["trader_price"] = opt(item.trader_price);
    j["needs"] = std::move(needs);
    j["more_needs"] = item.more_needs;
    items.push_back(std::move(j));
  }
  ordered_json out;
  out["items"] = std::move(items);
  out["low_confidence"] = tip.low_confidence;
  out["pve"] = tip.pve;
  out["prices_at_ms"] = opt(tip.prices_at_ms);
  out["freshness"] = std::string(freshness_word(tip.freshness));
  return out;
}

std::string price_tip_json_text(const PriceTip& tip) {
  // Compact output without ASCII escaping; invalid UTF-8 in names is replaced with U+FFFD instead
  // of throwing.
  return price_tip_json(tip).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace va
