#include "lib/panic.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace va {
void record_panic(std::string_view file, int line, std::string_view message) {
  std::fprintf(stderr, "panic at %.*s:%d: %.*s\n", int(file.size()), file.data(), line, int(message.size()),
               message.data());
}
[[noreturn]] void fatal_at(std::string_view file, int line, std::string_view message) {
  record_panic(file, line, message);
  std::abort();
}
}  // namespace va
