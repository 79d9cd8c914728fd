#pragma once
// The map catalogue: the maps the program knows, each read from the `map.json` of its own folder.
// The live state turns location names from the game's log into map ids with it, and projects
// positions, picks floors and tests bounds with the rotation, floors and bounds it holds. The
// front end reads the same files and uses more of their keys; only the keys below are read here.
#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace va {

using MapPoint = std::array<double, 2>;
// Two opposite corners, in either order.
using MapRect = std::array<MapPoint, 2>;

struct FloorJson {
  std::string id;
  double y_min = 0;  // included
  double y_max = 0;  // excluded
  std::vector<MapRect> areas;  // empty: everywhere at that height
};

struct MapJson {
  std::string id;
  std::vector<std::string> log_ids;
  double rotation = 0;  // degrees from the game's axes to the drawing's axes
  MapRect bounds{};
  std::vector<FloorJson> floors;
  bool drawing = false;
};

// A failed load: the message and the chain of causes below it.
struct CatalogError {
  std::string message;
  std::vector<std::string> causes;
  // The message followed by each cause, each preceded by ": ".
  std::string text() const;
};

// Reads one map document: an object (or the six-value array form). Duplicate keys, missing
// required keys, values of the wrong type and nesting deeper than 128 levels are refused.
tl::expected<MapJson, std::string> parse_map_json(std::string_view text);

// Loads every `<folder>/<map>/map.json`, sorted by id (stable). A missing folder is an empty
// catalogue; one unreadable or invalid document fails the whole folder.
tl::expected<std::vector<MapJson>, CatalogError> load_map_catalog(const std::filesystem::path& folder);

// Lays the maps of an installed pack over the built-in ones: a pack map replaces every built-in
// map of the same id; with two maps or more the result is sorted by id again.
std::vector<MapJson> merge_pack_maps(std::vector<MapJson> builtin, std::vector<MapJson> pack);

// The first map whose id equals `id` exactly, or null.
const MapJson* find_catalog_map(const std::vector<MapJson>& catalog, std::string_view id);

// The first map that lists `raw` among its log ids, ASCII letter case folded, or null.
const MapJson* find_map_by_log_id(const std::vector<MapJson>& catalog, std::string_view raw);

}  // namespace va
