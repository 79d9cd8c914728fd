#pragma once
// How deeply a JSON value nests arrays and objects. Readers that walk a value by calling
// themselves once per level check this first, so no input can run a thread out of stack.
#include <cstddef>

#include <nlohmann/json.hpp>

namespace va {

// Deepest nesting of arrays and objects accepted; deeper values are refused rather than walked.
inline constexpr size_t kMaxJsonDepth = 128;

// Whether `value` holds more than `levels` arrays and objects inside one another (an array or
// object is one level, a scalar none). Looks at most `levels + 1` levels down.
template <class Json>
bool json_deeper_than(const Json& value, size_t levels) {
  if (!value.is_structured()) return false;
  if (levels == 0) return true;
  for (const auto& child : value) {
    if (json_deeper_than(child, levels - 1)) return true;
  }
  return false;
}

}  // namespace va
