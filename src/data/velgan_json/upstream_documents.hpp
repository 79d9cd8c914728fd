#pragma once
// The community service's documents that make up each dataset, by path relative to the service's
// base address. Shared by the refresh (which fetches them) and the normaliser (which reads them).
#include <string>
#include <vector>

#include "data/catalogue.hpp"

namespace va {

// The dataset's document paths in the service's order. {mode} is the game mode word ("regular"
// when the dataset has none), {lang} the language word ("en" when it has none):
//   items:   regular/items, regular/items_{lang}
//   prices:  {mode}/items, {mode}/traders, {mode}/traders_en
//   tasks:   {mode}/tasks, {mode}/tasks_{lang}, {mode}/traders, {mode}/traders_{lang}, {mode}/maps,
//            {mode}/maps_{lang}
//   hideout: regular/hideout, regular/hideout_{lang}
std::vector<std::string> upstream_documents(const DatasetId& id);

}  // namespace va
