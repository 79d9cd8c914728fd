// Process entry of Velgan Atlas.
#include <cstdio>

#include "build_settings.hpp"

int main() {
  std::printf("%s %s\n", va::build::product_name, va::build::version);
  return 0;
}
