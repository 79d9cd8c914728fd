/*
 * Turns JSON text into a JsonNode tree under stricter rules than the library's defaults, and
 * converts an already parsed nlohmann::json into the same tree. parse_strict_json refuses a
 * leading byte-order mark, then runs the library's SAX parser in strict mode with comments
 * refused. That parser feeds TreeBuilder, which puts each value under the innermost open container
 * and caps nesting at kMaxJsonDepth. json_node_from checks depth first and then copies
 * recursively. Both paths store every non-negative integer as Uint and only negatives as Int.
 */
#include "settings/strict_json.hpp"

#include <fmt/format.h>

namespace va {

// Int, Uint and Float all widen to double; every other kind returns 0, so callers must check kind
// before relying on the result.
double JsonNode::as_double() const {
  switch (kind) {
    case Kind::Int: return static_cast<double>(int_value);
    case Kind::Uint: return static_cast<double>(uint_value);
    case Kind::Float: return float_value;
    default: return 0;
  }
}

// Text for error messages. A string is quoted through the library's dump, with invalid UTF-8 bytes
// replaced rather than throwing.
std::string JsonNode::describe() const {
  switch (kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return fmt::format("boolean `{}`", boolean);
    case Kind::Int: return fmt::format("integer `{}`", int_value);
    case Kind::Uint: return fmt::format("integer `{}`", uint_value);
    case Kind::Float: return fmt::format("floating point `{}`", float_value);
    case Kind::String: {
      nlohmann::json s = text;
      return "string " + s.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

namespace {

// Both the SAX path and json_node_from use this message, so a too-deep value reads the same
// whichever way it arrives.
std::string too_deep_text() { return fmt::format("nesting deeper than {} levels", kMaxJsonDepth); }

// Builds the tree while the library's event parser walks the text. Pointers on the stack stay
// valid: a container only grows while it is the innermost open one.
class TreeBuilder {
 public:
  using number_integer_t = nlohmann::json::number_integer_t;
  using number_unsigned_t = nlohmann::json::number_unsigned_t;
  using number_float_t = nlohmann::json::number_float_t;
  using string_t = nlohmann::json::string_t;
  using binary_t = nlohmann::json::binary_t;

  // Holds the finished value; a document that is a single scalar is placed here directly.
  JsonNode root;
  // Set by a callback that stops the parse; parse_strict_json falls back to "invalid JSON" if it
  // stays empty.
  std::string error;

  // A false return stops the parse, but place always returns a pointer, so the value callbacks
  // never stop it.
  bool null() { return place(JsonNode{}) != nullptr; }
  bool boolean(bool v) {
    JsonNode n;
    n.kind = JsonNode::Kind::Bool;
    n.boolean = v;
    return place(std::move(n)) != nullptr;
  }
  bool number_integer(number_integer_t v) {
    JsonNode n;
    if (v >= 0) {
      // "-0" arrives here; it is the whole number zero.
      n.kind = JsonNode::Kind::Uint;
      n.uint_value = static_cast<uint64_t>(v);
    } else {
      n.kind = JsonNode::Kind::Int;
      n.int_value = v;
    }
    return place(std::move(n)) != nullptr;
  }
  bool number_unsigned(number_unsigned_t v) {
    JsonNode n;
    n.kind = JsonNode::Kind::Uint;
    n.uint_value = v;
    return place(std::move(n)) != nullptr;
  }
  // The library's raw number text is ignored; only the double is kept.
  bool number_float(number_float_t v, const string_t&) {
    JsonNode n;
    n.kind = JsonNode::Kind::Float;
    n.float_value = v;
    return place(std::move(n)) != nullptr;
  }
  bool string(string_t& v) {
    JsonNode n;
    n.kind = JsonNode::Kind::String;
    n.text = std::move(v);
    return place(std::move(n)) != nullptr;
  }
  // Refused with a message, since JsonNode has no binary kind.
  bool binary(binary_t&) {
    error = "binary values are not JSON";
    return false;
  }
  bool start_object(std::size_t) {
    JsonNode n;
    n.kind = JsonNode::Kind::Object;
    return open(std::move(n));
  }
  // The key is held until its value arrives. Duplicate keys become separate members in text order,
  // so readers can see and reject them.
  bool key(string_t& k) {
    pending_key_ = std::move(k);
    return true;
  }
  // The library calls this only after a matching start, so the stack is not empty here.
  bool end_object() {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    JsonNode n;
    n.kind = JsonNode::Kind::Array;
    return open(std::move(n));
  }
  bool end_array() {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& ex) {
    error = ex.what();
    return false;
  }

 private:
  // An empty stack means this is the top-level value. An array parent gets the value appended; any
  // other parent is an object and takes the pending key, which is then cleared. The returned
  // pointer is kept only when the new element is a container.
  JsonNode* place(JsonNode n) {
    if (stack_.empty()) {
      root = std::move(n);
      return &root;
    }
    JsonNode* parent = stack_.back();
    if (parent->kind == JsonNode::Kind::Array) {
      parent->items.push_back(std::move(n));
      return &parent->items.back();
    }
    parent->members.emplace_back(std::move(pending_key_), std::move(n));
    pending_key_.clear();
    return &parent->members.back().second;
  }
  // Depth counts open containers: once kMaxJsonDepth are open, one more start is refused. For
  // example, with a limit of 2, [[1]] parses but [[[1]]] stops at the third bracket.
  bool open(JsonNode n) {
    if (stack_.size() >= kMaxJsonDepth) {
      error = too_deep_text();
      return false;
    }
    // The container is placed into its parent before its address is pushed, so the values that
    // follow land inside it.
    stack_.push_back(place(std::move(n)));
    return true;
  }

  std::vector<JsonNode*> stack_;
  std::string pending_key_;
};

}  // namespace

tl::expected<JsonNode, std::string> parse_strict_json(std::string_view text) {
  // The library skips a leading byte-order mark silently; a stored value with one is not the
  // compact text this program writes, so it is refused.
  if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
      static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF) {
    return tl::unexpected<std::string>("byte-order mark before the JSON value");
  }
  TreeBuilder builder;
  bool ok = false;
  try {
    // strict=true makes any text after the value an error, and ignore_comments=false makes a
    // comment a parse error.
    ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                   /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception& ex) {
    // Exceptions thrown during parsing become error results instead of escaping to the caller.
    return tl::unexpected<std::string>(std::string(ex.what()));
  }
  // A refusing callback or parse_error leaves its reason in builder.error; "invalid JSON" covers a
  // stop that left no message.
  if (!ok) return tl::unexpected<std::string>(builder.error.empty() ? "invalid JSON" : builder.error);
  return std::move(builder.root);
}

namespace {

// Calls itself once per level; json_node_from has made sure there are at most kMaxJsonDepth.
JsonNode node_from(const nlohmann::json& v) {
  JsonNode n;
  // Null, discarded and binary all keep the default Null kind.
  switch (v.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded: break;
    case nlohmann::json::value_t::boolean:
      n.kind = JsonNode::Kind::Bool;
      n.boolean = v.get<bool>();
      break;
    // Non-negative signed integers become Uint, as in TreeBuilder::number_integer, so both paths
    // give the same tree for the same number.
    case nlohmann::json::value_t::number_integer: {
      auto i = v.get<int64_t>();
      if (i >= 0) {
        n.kind = JsonNode::Kind::Uint;
        n.uint_value = static_cast<uint64_t>(i);
      } else {
        n.kind = JsonNode::Kind::Int;
        n.int_value = i;
      }
      break;
    }
    case nlohmann::json::value_t::number_unsigned:
      n.kind = JsonNode::Kind::Uint;
      n.uint_value = v.get<uint64_t>();
      break;
    case nlohmann::json::value_t::number_float:
      n.kind = JsonNode::Kind::Float;
      n.float_value = v.get<double>();
      break;
    case nlohmann::json::value_t::string:
      n.kind = JsonNode::Kind::String;
      n.text = v.get<std::string>();
      break;
    case nlohmann::json::value_t::array:
      n.kind = JsonNode::Kind::Array;
      for (const auto& item : v) n.items.push_back(node_from(item));
      break;
    case nlohmann::json::value_t::object:
      n.kind = JsonNode::Kind::Object;
      // Members follow the library's iteration order, which for nlohmann::json is sorted by key
      // rather than the text's order, and each key appears once.
      for (auto it = v.begin(); it != v.end(); ++it) n.members.emplace_back(it.key(), node_from(it.value()));
      break;
    case nlohmann::json::value_t::binary: break;
  }
  return n;
}

}  // namespace

// The depth check runs first so node_from never recurses past kMaxJsonDepth levels.
tl::expected<JsonNode, std::string> json_node_from(const nlohmann::json& v) {
  if (json_deeper_than(v, kMaxJsonDepth)) return tl::unexpected<std::string>(too_deep_text());
  return node_from(v);
}

}  // namespace va
