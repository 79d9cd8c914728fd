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

#include "lib/json_depth.hpp"

namespace va {

struct JsonMember;

struct JsonNode {
  enum class Kind { Null, Bool, Int, Uint, Float, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  int64_t int_value = 0;    // Kind::Int: a negative whole number
  uint64_t uint_value = 0;  // Kind::Uint: a whole number from 0 up
  double float_value = 0;   // Kind::Float: written with a fraction or an exponent
  std::string text;         // Kind::String
  std::vector<JsonNode> items;
  // Every member, duplicates included. A vector may name a type that is still incomplete, which a
  // pair of a text and a JsonNode inside JsonNode itself may not.
  std::vector<JsonMember> members;

  bool is_number() const { return kind == Kind::Int || kind == Kind::Uint || kind == Kind::Float; }
  double as_double() const;
  // A short description for error messages, such as `string "0.5"` or `integer 5`.
  std::string describe() const;
};

// One member of an object: its key and its value, read as `first` and `second` (or by a structured
// binding) like the pair it replaces.
struct JsonMember {
  JsonMember(std::string key, JsonNode value) : first(std::move(key)), second(std::move(value)) {}
  std::string first;
  JsonNode second;
};

// Reads a text holding exactly one JSON value, with blanks, tabs, carriage returns and line feeds
// around it at most. A byte-order mark, trailing text, invalid UTF-8 or nesting deeper than
// kMaxJsonDepth are refused with a message.
tl::expected<JsonNode, std::string> parse_strict_json(std::string_view text);

// The same tree from a value that was already parsed elsewhere (command arguments). Duplicate keys
// are no longer visible there; each object holds the members it kept. A value nesting deeper than
// kMaxJsonDepth is refused with the same message as parse_strict_json gives.
tl::expected<JsonNode, std::string> json_node_from(const nlohmann::json& value);

}  // namespace va
