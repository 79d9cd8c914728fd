#pragma once
// The badge catalogue built into the program: every badge the account backend can award, with its
// name in Turkish, English and Russian. Read once, on first use.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace va::account {

// Language code → non-empty text, ordered by key.
using LocalizedName = std::map<std::string, std::string>;
// Badge identifier → its names, ordered by key.
using BadgeCatalogue = std::map<std::string, LocalizedName>;

// A non-empty text becomes {"en": text}; an object keeps its members whose values are non-empty
// texts; anything else (missing, null, empty text, number, array, bool) is empty.
LocalizedName parse_localized_name(const nlohmann::json* value);

// One element of `badges`: its id and names, or none when it is not an object with a non-empty
// text id.
std::optional<std::pair<std::string, LocalizedName>> parse_badge_entry(const nlohmann::json& element);

// The catalogue of a document; empty when the document cannot be read. Of two entries with the
// same id the later wins.
BadgeCatalogue load_badge_catalogue(std::string_view document);

// The built-in catalogue, built once (a second caller waits for the first build).
const BadgeCatalogue& badge_catalogue();

// The badge's name in `lang`, else in English; none when the badge or both names are missing.
std::optional<std::string> badge_catalogue_name(std::string_view id, std::string_view lang);

// The built-in document's text (generated at build time from resources/badges.json).
std::string_view embedded_badge_catalogue();

}  // namespace va::account
