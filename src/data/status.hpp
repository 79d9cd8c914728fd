#pragma once
// The status list: for each of the fourteen datasets, where its data comes from, when it was
// fetched, how fresh it is and why its last refresh failed. Building it never loads a dataset,
// never marks one wanted and never wakes the refresh.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/catalogue.hpp"
#include "data/service.hpp"

namespace va {

struct DatasetStatusView {
  std::string key;
  std::optional<DataSource> source;
  std::optional<uint64_t> fetched_at_ms;
  Freshness freshness = Freshness::None;
  std::optional<std::string> last_error;
};

// Always fourteen rows in catalogue order. Database trouble is logged and the list is built
// without cache rows.
std::vector<DatasetStatusView> dataset_status_list(DataService& svc);

// A JSON array of objects with the members key, source, fetched_at_ms, freshness, last_error.
nlohmann::ordered_json serialize_status_list(const std::vector<DatasetStatusView>& rows);

}  // namespace va
