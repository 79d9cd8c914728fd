/*
 * Builds the document paths of a dataset from its kind, filling the mode word with regular and the
 * language word with en when unset; items and hideout always use regular, and prices always reads
 * traders_en.
 */
#include "data/velgan_json/upstream_documents.hpp"

namespace va {

std::vector<std::string> upstream_documents(const DatasetId& id) {
  const std::string mode(mode_word(id.mode.value_or(GameMode::Regular)));
  const std::string lang(language_word(id.lang.value_or(Language::En)));
  switch (id.kind) {
    case DatasetKind::Items:
      return {"regular/items", "regular/items_" + lang};
    case DatasetKind::Prices:
      return {mode + "/items", mode + "/traders", mode + "/traders_en"};
    case DatasetKind::Tasks:
      return {mode + "/tasks",   mode + "/tasks_" + lang, mode + "/traders",
              mode + "/traders_" + lang, mode + "/maps", mode + "/maps_" + lang};
    case DatasetKind::Hideout:
      return {"regular/hideout", "regular/hideout_" + lang};
  }
  // Reached only for a kind outside the four cases, and gives no documents.
  return {};
}

}  // namespace va
