#pragma once
// A JSON value tree that keeps what the settings reader must see and a plain JSON library hides:
// every member of an object in its written order (so a key given twice can be refused), and whether
// a number was written as a whole number or with a fraction or exponent.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

namespace va {

struct JsonNode {
  enum class Kind { Null, Bool, Int, Uint, Float, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  int64_t int_value = 0;    // Kind::Int: a negative whole number
  uint64_t uint_value = 0;  // Kind::Uint: a whole number from 0 up
  double float_value = 0;   // Kind::Float: written with a fraction or an exponent
  std::string text;         // Kind::String
  std::vector<JsonNode> items;
  std::vector<std::pair<std::string, JsonNode>> members;  // every member, duplicates included

  bool is_number() const { return kind == Kind::Int || kind == Kind::Uint || kind == Kind::Float; }
  double as_double() const;
  // A short description for error messages, such as `string "0.5"` or `integer 5`.
  std::string describe() const;
};

// Deepest nesting of arrays and objects accepted; deeper documents are refused rather than walked.
inline constexpr size_t kMaxJsonDepth = 128;

// Reads a text holding exactly one JSON value, with blanks, tabs, carriage returns and line feeds
// around it at most. A byte-order mark, trailing text, invalid UTF-8 or nesting deeper than
// kMaxJsonDepth are refused with a message.
tl::expected<JsonNode, std::string> parse_strict_json(std::string_view text);

// The same tree from a value that was already parsed elsewhere (command arguments). Duplicate keys
// are no longer visible there; each object holds the members it kept.
JsonNode json_node_from(const nlohmann::json& value);

}  // namespace va
