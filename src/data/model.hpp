#pragma once
// The records the rest of the program works with once a dataset body has been read. A Dataset is
// never changed after it is built; it is shared by reference count between the store, the data
// commands and the price tooltip.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "data/catalogue.hpp"
#include "data/json_writer.hpp"

namespace va {

struct Item {
  std::string id;
  std::string name;
  std::string short_name;
  uint8_t width = 0;
  uint8_t height = 0;
  std::vector<std::string> types;
};

struct TraderOffer {
  std::string trader;
  std::string trader_name;
  int64_t price_rub = 0;
};

struct ItemPrice {
  std::string item_id;
  std::optional<int64_t> avg24h;
  std::optional<int64_t> last_low;
  std::optional<std::string> updated;
  std::optional<TraderOffer> best_trader;
};

struct TaskRequirement {
  std::string task_id;
  std::vector<std::string> status;
};

struct TaskObjective {
  std::string id;
  std::string kind;
  std::string description;
  bool optional = false;
  std::optional<uint32_t> count;
  std::vector<std::string> item_ids;
  bool found_in_raid = false;
  std::vector<std::string> maps;
};

struct NeededKeys {
  std::optional<std::string> map;
  std::vector<std::string> key_ids;
};

struct Task {
  std::string id;
  std::string name;
  std::string trader;
  std::string trader_name;
  std::optional<std::string> map;
  std::optional<std::string> map_name;
  bool kappa_required = false;
  bool lightkeeper_required = false;
  std::optional<uint32_t> min_level;
  std::vector<TaskRequirement> requires_;
  std::vector<TaskObjective> objectives;
  std::optional<std::string> wiki;
  std::vector<NeededKeys> needed_keys;
};

struct LevelRequirement {
  std::string item_id;
  uint32_t count = 0;
  bool found_in_raid = false;
};

struct StationLevel {
  uint32_t level = 0;
  std::vector<LevelRequirement> items;
};

struct HideoutStation {
  std::string id;
  std::string name;
  std::vector<StationLevel> levels;
};

// One of four lists, in the order of DatasetKind.
using Dataset = std::variant<std::vector<Item>, std::vector<ItemPrice>, std::vector<Task>,
                             std::vector<HideoutStation>>;
using SharedDataset = std::shared_ptr<const Dataset>;

DatasetKind dataset_kind(const Dataset& d);
size_t dataset_size(const Dataset& d);

// Each record as a JSON object with its keys in the documented order; absent values are null.
void write_json(JsonWriter& w, const Item& v);
void write_json(JsonWriter& w, const ItemPrice& v);
void write_json(JsonWriter& w, const TraderOffer& v);
void write_json(JsonWriter& w, const Task& v);
void write_json(JsonWriter& w, const TaskRequirement& v);
void write_json(JsonWriter& w, const TaskObjective& v);
void write_json(JsonWriter& w, const NeededKeys& v);
void write_json(JsonWriter& w, const HideoutStation& v);
void write_json(JsonWriter& w, const StationLevel& v);
void write_json(JsonWriter& w, const LevelRequirement& v);

template <class T>
void write_json(JsonWriter& w, const std::vector<T>& list) {
  w.begin_array();
  for (const auto& v : list) write_json(w, v);
  w.end_array();
}

}  // namespace va
