#pragma once
// The community data service's documents turned into dataset bodies of our own format.
//
// Strict per document, lenient per record: a document that is missing or cannot be read fails the
// whole dataset (code "format", naming the document's path), while a record that lacks what it
// needs is left out or given a default in silence. No limits are applied here; the body reader
// applies them when it checks the result.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "data/catalogue.hpp"
#include "data/model.hpp"
#include "data/velgan_json/rules.hpp"
#include "lib/result.hpp"

namespace va::velgan_json {

// Document bodies by path ("regular/items", "pve/traders_en", ...), shared and read only; they are
// read in place.
using DocumentBody = std::shared_ptr<const std::string>;
using DocumentTable = std::unordered_map<std::string, DocumentBody>;

// The failure of a document: code "format", detail the document's path.
inline constexpr const char* kFormat = "format";

struct SellOffer {
  std::string trader;
  std::optional<std::int64_t> price_rub;
};

// One usable item object of an items document.
struct ItemEntry {
  std::string id;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  std::optional<std::int64_t> base_price;
  std::optional<std::int64_t> avg24h_price;
  std::optional<std::int64_t> last_low_price;
  std::vector<std::string> types;
  std::vector<SellOffer> offers;
  std::optional<std::string> updated;
  // Names only matter as texts (anything else translates to nothing), so only texts are kept.
  std::optional<std::string> name;
  std::optional<std::string> short_name;
};

Result<std::vector<ItemEntry>> read_items_document(const DocumentTable& docs, std::string_view path);
Result<TranslationTable> read_translation_document(const DocumentTable& docs, std::string_view path);
Result<TraderTable> build_trader_table(const DocumentTable& docs, std::string_view traders_path,
                                       std::string_view translations_path);
Result<MapTable> build_map_table(const DocumentTable& docs, std::string_view maps_path,
                                 std::string_view translations_path);

// The branches: each appends its list (a JSON array) to `out` or fails naming a path.
Result<void> write_items_list(const DocumentTable& docs, std::string_view items_path,
                              std::string_view translations_path, std::string& out);
Result<void> write_prices_list(const DocumentTable& docs, std::string_view items_path,
                               std::string_view traders_path, std::string_view trader_names_path,
                               std::string& out);
Result<void> normalise_tasks(const DocumentTable& docs, std::string_view tasks_path,
                             std::string_view translations_path, const TraderTable& traders,
                             const MapTable& maps, std::string& out);
Result<void> write_hideout_list(const DocumentTable& docs, std::string_view hideout_path,
                                std::string_view translations_path, std::string& out);

// The frame behind `normalise_upstream`: reads the kind's documents (`paths` in the order the
// service lists them) in the branch's fixed order and gives the compact JSON text of
// {"data": {<list member>: [...]}}, the dataset body, or the failure of the first bad document.
Result<std::string> normalise_documents(DatasetKind kind, const std::vector<std::string>& paths,
                                        const DocumentTable& docs);

// The dataset body built from the community service's documents of `id`, or the failure naming the
// first missing or unreadable document.
Result<std::string> normalise_upstream(const DatasetId& id, const DocumentTable& docs);

// A normalised dataset that passed the body reader: its records and the body bytes to store.
struct NormalisedDataset {
  Dataset dataset;
  std::string body;
};

// Normalises, then checks the body with `parse_dataset`. Fails with "format" when a document is
// missing or unreadable (the path is not kept), or with the body reader's code.
Result<NormalisedDataset> normalise_and_check(const DatasetId& id, const DocumentTable& docs);

}  // namespace va::velgan_json
