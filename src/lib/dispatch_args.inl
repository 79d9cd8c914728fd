// Template bodies of the argument readers declared in dispatch.hpp.
#pragma once

#include "lib/app.hpp"

namespace va {

namespace detail {
template <class T>
bool json_type_matches(const nlohmann::json& v) {
  if constexpr (std::is_same_v<T, std::string>) return v.is_string();
  else if constexpr (std::is_same_v<T, bool>) return v.is_boolean();
  else if constexpr (std::is_integral_v<T>) return v.is_number_integer() || v.is_number_unsigned();
  else if constexpr (std::is_floating_point_v<T>) return v.is_number();
  else return true;
}
template <class T>
const char* json_type_label() {
  if constexpr (std::is_same_v<T, std::string>) return "string";
  else if constexpr (std::is_same_v<T, bool>) return "boolean";
  else if constexpr (std::is_integral_v<T>) return "an integer";
  else return "number";
}
}  // namespace detail

template <class T>
tl::expected<std::optional<T>, std::string> optional_arg(std::string_view command, const nlohmann::json& args,
                                                         const std::string& key) {
  if (!args.is_object()) return std::optional<T>{};
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::optional<T>{};
  try {
    // nlohmann converts between number kinds on its own; a text or a boolean where a number is
    // expected (and the other way round) is refused with the reader's own message.
    if (!detail::json_type_matches<T>(*it)) {
      // The reader raises its own message for most mismatches; it quietly converts a boolean to
      // a number and a fraction to an integer, which an argument must not be.
      (void)it->template get<T>();
      throw nlohmann::json::type_error::create(
          302, std::string("type must be ") + detail::json_type_label<T>() + ", but is " + it->type_name(),
          nullptr);
    }
    return std::optional<T>(it->template get<T>());
  } catch (const nlohmann::json::exception& e) {
    return tl::unexpected(invalid_args_text(command, key, e.what()));
  }
}

template <class T>
tl::expected<T, std::string> required_arg(std::string_view command, const nlohmann::json& args,
                                          const std::string& key) {
  if (!args.is_object() || !args.contains(key) || args.at(key).is_null()) {
    return tl::unexpected(invalid_args_text(
        command, key, "command " + std::string(command) + " missing required key " + key));
  }
  auto v = optional_arg<T>(command, args, key);
  if (!v) return tl::unexpected(v.error());
  return std::move(**v);
}

template <class T>
tl::expected<std::shared_ptr<T>, std::string> shared_object(AppHandle& app, std::string_view command,
                                                            std::string_view object_name) {
  auto obj = app.registry().try_get<T>();
  if (!obj) return tl::unexpected(unregistered_object_text(command, object_name));
  return obj;
}

}  // namespace va
