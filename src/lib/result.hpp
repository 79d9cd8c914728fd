#pragma once
// Failures are values: a short error code (lower-case letters, digits, underscores) that callers
// and the front end act on, plus an optional detail text for logs.
#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace va {

struct Error {
  std::string code;
  std::string detail;

  Error() = default;
  Error(std::string c, std::string d = {}) : code(std::move(c)), detail(std::move(d)) {}
  bool operator==(const Error& o) const { return code == o.code && detail == o.detail; }
};

template <class T>
using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> fail(std::string code, std::string detail = {}) {
  return tl::unexpected<Error>(Error(std::move(code), std::move(detail)));
}

}  // namespace va
