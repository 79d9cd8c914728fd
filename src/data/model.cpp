#include "data/model.hpp"

namespace va {

DatasetKind dataset_kind(const Dataset& d) { return static_cast<DatasetKind>(d.index()); }

size_t dataset_size(const Dataset& d) {
  return std::visit([](const auto& list) { return list.size(); }, d);
}

namespace {

using oj = nlohmann::ordered_json;

template <class T>
oj opt(const std::optional<T>& v) {
  return v ? oj(*v) : oj(nullptr);
}

oj texts(const std::vector<std::string>& list) {
  oj arr = oj::array();
  for (const auto& s : list) arr.push_back(s);
  return arr;
}

}  // namespace

oj to_json(const Item& v) {
  oj o = oj::object();
  o["id"] = v.id;
  o["name"] = v.name;
  o["short_name"] = v.short_name;
  o["width"] = v.width;
  o["height"] = v.height;
  o["types"] = texts(v.types);
  return o;
}

oj to_json(const TraderOffer& v) {
  oj o = oj::object();
  o["trader"] = v.trader;
  o["trader_name"] = v.trader_name;
  o["price_rub"] = v.price_rub;
  return o;
}

oj to_json(const ItemPrice& v) {
  oj o = oj::object();
  o["item_id"] = v.item_id;
  o["avg24h"] = opt(v.avg24h);
  o["last_low"] = opt(v.last_low);
  o["updated"] = opt(v.updated);
  o["best_trader"] = v.best_trader ? to_json(*v.best_trader) : oj(nullptr);
  return o;
}

oj to_json(const TaskRequirement& v) {
  oj o = oj::object();
  o["task_id"] = v.task_id;
  o["status"] = texts(v.status);
  return o;
}

oj to_json(const TaskObjective& v) {
  oj o = oj::object();
  o["id"] = v.id;
  o["kind"] = v.kind;
  o["description"] = v.description;
  o["optional"] = v.optional;
  o["count"] = opt(v.count);
  o["item_ids"] = texts(v.item_ids);
  o["found_in_raid"] = v.found_in_raid;
  o["maps"] = texts(v.maps);
  return o;
}

oj to_json(const NeededKeys& v) {
  oj o = oj::object();
  o["map"] = opt(v.map);
  o["key_ids"] = texts(v.key_ids);
  return o;
}

oj to_json(const Task& v) {
  oj o = oj::object();
  o["id"] = v.id;
  o["name"] = v.name;
  o["trader"] = v.trader;
  o["trader_name"] = v.trader_name;
  o["map"] = opt(v.map);
  o["map_name"] = opt(v.map_name);
  o["kappa_required"] = v.kappa_required;
  o["lightkeeper_required"] = v.lightkeeper_required;
  o["min_level"] = opt(v.min_level);
  o["requires"] = list_to_json(v.requires_);
  o["objectives"] = list_to_json(v.objectives);
  o["wiki"] = opt(v.wiki);
  o["needed_keys"] = list_to_json(v.needed_keys);
  return o;
}

oj to_json(const LevelRequirement& v) {
  oj o = oj::object();
  o["item_id"] = v.item_id;
  o["count"] = v.count;
  o["found_in_raid"] = v.found_in_raid;
  return o;
}

oj to_json(const StationLevel& v) {
  oj o = oj::object();
  o["level"] = v.level;
  o["items"] = list_to_json(v.items);
  return o;
}

oj to_json(const HideoutStation& v) {
  oj o = oj::object();
  o["id"] = v.id;
  o["name"] = v.name;
  o["levels"] = list_to_json(v.levels);
  return o;
}

}  // namespace va
