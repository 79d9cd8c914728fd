/*
 * Builds the badge catalogue from a JSON document. load_badge_catalogue keeps each element of the
 * badges array that parse_badge_entry accepts, and each element's names are read by
 * parse_localized_name. badge_catalogue builds the catalogue of the embedded document once, behind
 * a std::once_flag, and hands out a reference to it. badge_catalogue_name looks up one badge's
 * name in a language, falling back to English.
 */
#include "account/badges.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace va::account {

using json = nlohmann::json;

LocalizedName parse_localized_name(const json* value) {
  LocalizedName out;
  if (!value) return out;
  if (value->is_string()) {
    auto text = value->get<std::string>();
    // A bare string is taken as the English name.
    if (!text.empty()) out["en"] = std::move(text);
  } else if (value->is_object()) {
    for (auto it = value->begin(); it != value->end(); ++it) {
      // Values that are not strings, or are empty strings, are skipped one by one; the rest of the
      // object is still read.
      if (it->is_string() && !it->get_ref<const std::string&>().empty()) out[it.key()] = it->get<std::string>();
    }
  }
  return out;
}

std::optional<std::pair<std::string, LocalizedName>> parse_badge_entry(const json& element) {
  if (!element.is_object()) return std::nullopt;
  auto id = element.find("id");
  if (id == element.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) return std::nullopt;
  auto name = element.find("name");
  // A missing name gives an empty LocalizedName, so an element that has only a valid id is still
  // kept.
  return std::make_pair(id->get<std::string>(), parse_localized_name(name == element.end() ? nullptr : &*name));
}

BadgeCatalogue load_badge_catalogue(std::string_view document) {
  BadgeCatalogue out;
  // Parsing with exceptions off turns bad text into a discarded value, which is not an object, so
  // the catalogue comes out empty.
  auto doc = json::parse(document, nullptr, false);
  if (!doc.is_object()) return out;
  auto badges = doc.find("badges");
  if (badges == doc.end() || !badges->is_array()) return out;
  std::vector<std::pair<std::string, LocalizedName>> pairs;
  for (const auto& element : *badges) {
    if (auto entry = parse_badge_entry(element)) pairs.push_back(std::move(*entry));
  }
  // stable_sort keeps entries with equal ids in document order, so the later one overwrites the
  // earlier in the loop below. For example, two entries with id "a" leave the names of the second.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [id, name] : pairs) out[id] = std::move(name);
  return out;
}

const BadgeCatalogue& badge_catalogue() {
  static std::once_flag once;
  static BadgeCatalogue catalogue;
  std::call_once(once, [] { catalogue = load_badge_catalogue(embedded_badge_catalogue()); });
  return catalogue;
}

std::optional<std::string> badge_catalogue_name(std::string_view id, std::string_view lang) {
  const auto& catalogue = badge_catalogue();
  auto badge = catalogue.find(std::string(id));
  if (badge == catalogue.end()) return std::nullopt;
  // A language the badge lacks falls through to "en"; a badge with neither gives none.
  auto text = badge->second.find(std::string(lang));
  if (text != badge->second.end()) return text->second;
  text = badge->second.find("en");
  if (text != badge->second.end()) return text->second;
  return std::nullopt;
}

}  // namespace va::account
