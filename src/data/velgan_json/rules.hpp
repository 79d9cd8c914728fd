#pragma once
// The value rules that every branch of the community-data normaliser shares: whole numbers, text
// lists, translations and the named references of traders and maps.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "data/velgan_json/json_cursor.hpp"

namespace va::velgan_json {

// The keys of these tables come from the network, so they hash with a key chosen at random once per
// process; a document cannot be crafted to make every look-up collide.
struct SeededHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept;
};
struct TextEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

}  // namespace va::velgan_json

#if defined(__GLIBCXX__)
// The standard library keeps a node's hash beside it only for hashes it deems slow; ours is fast but
// not free, and walking a bucket would otherwise hash every neighbour again.
template <>
struct std::__is_fast_hash<va::velgan_json::SeededHash> : std::false_type {};
#endif

namespace va::velgan_json {

template <class V>
using TextMap = std::unordered_map<std::string, V, SeededHash, TextEqual>;

// A named reference of a trader or a map, as it is written into quests and offers.
struct NamedInfo {
  std::string id;
  std::string name;
  std::string normalized_name;
};

using TranslationTable = TextMap<std::string>;
using TraderTable = TextMap<NamedInfo>;
using MapTable = TextMap<NamedInfo>;

// Looks a table up by a view without building a string.
template <class V>
const V* find_in(const TextMap<V>& table, std::string_view key) {
  auto it = table.find(key);
  return it == table.end() ? nullptr : &it->second;
}

// Nothing for a missing or non-text value; the table's text for a known key (even an empty one);
// otherwise the value's own text.
std::optional<std::string_view> translate(const TranslationTable& table, JsonRef value);

// A number, or a text holding one, rounded half up to a signed 64-bit integer with saturation;
// nothing for every other value, for text that does not parse, and for non-finite numbers.
std::optional<std::int64_t> to_whole_number(JsonRef value);
std::optional<std::int64_t> whole_number_of(double x);

// The text elements of an array, in order, empty texts included; empty for anything else.
std::vector<std::string_view> text_list(JsonRef value);

// An attribute value as text: texts as they are, numbers as the JSON writer prints them, true and
// false as words; nothing for null, arrays, objects and a missing value.
std::optional<std::string> attribute_text(JsonRef value);

}  // namespace va::velgan_json
