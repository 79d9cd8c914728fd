/*
 * Serialises the read-only model records for the data commands' replies. dataset_kind and
 * dataset_size both work straight from the Dataset variant. Each write_json overload writes one
 * record as a JSON object, with members in call order through JsonWriter. Optional scalars become
 * null through the writer's optional overload. Nested records and lists go back through these
 * overloads and the vector template, which wraps each list in an array.
 */
#include "data/model.hpp"

namespace va {

// The variant's alternative index is cast directly to the kind, so Dataset's list order must match
// DatasetKind's; a vector<Task>, for example, has index 2.
DatasetKind dataset_kind(const Dataset& d) { return static_cast<DatasetKind>(d.index()); }

size_t dataset_size(const Dataset& d) {
  // One generic lambda serves all four alternatives, since each one is a vector.
  return std::visit([](const auto& list) { return list.size(); }, d);
}

void write_json(JsonWriter& w, const Item& v) {
  w.begin_object();
  w.member("id", v.id);
  w.member("name", v.name);
  w.member("short_name", v.short_name);
  // Width and height are uint8_t, which the writer widens to uint32_t, so they come out as numbers
  // such as 2 rather than as characters.
  w.member("width", v.width);
  w.member("height", v.height);
  w.member("types", v.types);
  w.end_object();
}

void write_json(JsonWriter& w, const TraderOffer& v) {
  w.begin_object();
  w.member("trader", v.trader);
  w.member("trader_name", v.trader_name);
  w.member("price_rub", v.price_rub);
  w.end_object();
}

void write_json(JsonWriter& w, const ItemPrice& v) {
  w.begin_object();
  w.member("item_id", v.item_id);
  w.member("avg24h", v.avg24h);
  w.member("last_low", v.last_low);
  w.member("updated", v.updated);
  // The writer's optional overload cannot write a record, so the key is written alone and followed
  // by either the nested object or null.
  w.key("best_trader");
  if (v.best_trader) {
    write_json(w, *v.best_trader);
  } else {
    w.null();
  }
  w.end_object();
}

void write_json(JsonWriter& w, const TaskRequirement& v) {
  w.begin_object();
  w.member("task_id", v.task_id);
  w.member("status", v.status);
  w.end_object();
}

void write_json(JsonWriter& w, const TaskObjective& v) {
  w.begin_object();
  w.member("id", v.id);
  w.member("kind", v.kind);
  w.member("description", v.description);
  w.member("optional", v.optional);
  w.member("count", v.count);
  w.member("item_ids", v.item_ids);
  w.member("found_in_raid", v.found_in_raid);
  w.member("maps", v.maps);
  w.end_object();
}

void write_json(JsonWriter& w, const NeededKeys& v) {
  w.begin_object();
  w.member("map", v.map);
  w.member("key_ids", v.key_ids);
  w.end_object();
}

void write_json(JsonWriter& w, const Task& v) {
  w.begin_object();
  w.member("id", v.id);
  w.member("name", v.name);
  w.member("trader", v.trader);
  w.member("trader_name", v.trader_name);
  w.member("map", v.map);
  w.member("map_name", v.map_name);
  w.member("kappa_required", v.kappa_required);
  w.member("lightkeeper_required", v.lightkeeper_required);
  w.member("min_level", v.min_level);
  // The field requires_ is written under the key "requires".
  w.key("requires");
  write_json(w, v.requires_);
  w.key("objectives");
  write_json(w, v.objectives);
  w.member("wiki", v.wiki);
  w.key("needed_keys");
  write_json(w, v.needed_keys);
  w.end_object();
}

void write_json(JsonWriter& w, const LevelRequirement& v) {
  w.begin_object();
  w.member("item_id", v.item_id);
  w.member("count", v.count);
  w.member("found_in_raid", v.found_in_raid);
  w.end_object();
}

void write_json(JsonWriter& w, const StationLevel& v) {
  w.begin_object();
  w.member("level", v.level);
  w.key("items");
  write_json(w, v.items);
  w.end_object();
}

void write_json(JsonWriter& w, const HideoutStation& v) {
  w.begin_object();
  w.member("id", v.id);
  w.member("name", v.name);
  w.key("levels");
  write_json(w, v.levels);
  w.end_object();
}

}  // namespace va
