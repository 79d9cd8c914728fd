#pragma once
// Small helpers for the normaliser's tests: document tables from texts and bodies as JSON values.
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "data/velgan_json/normaliser.hpp"

namespace va::velgan_json::testing {

inline DocumentTable docs(std::initializer_list<std::pair<std::string, std::string>> entries) {
  DocumentTable t;
  for (const auto& [path, body] : entries) t[path] = std::make_shared<const std::string>(body);
  return t;
}

// Wraps a `data` value in the object envelope.
inline std::string wrapped(const std::string& data) { return "{\"data\":" + data + "}"; }

inline std::string nested(int depth, const std::string& inner = "") {
  return std::string(static_cast<std::size_t>(depth), '[') + inner + std::string(static_cast<std::size_t>(depth), ']');
}

// The body's list, checked to be the only member of `data`.
inline nlohmann::json list_of(const Result<std::string>& body, const char* member) {
  EXPECT_TRUE(body.has_value()) << (body ? "" : body.error().detail);
  if (!body) return nullptr;
  auto j = nlohmann::json::parse(*body);
  EXPECT_EQ(j.size(), 1u);
  EXPECT_EQ(j["data"].size(), 1u);
  return j["data"][member];
}

}  // namespace va::velgan_json::testing
