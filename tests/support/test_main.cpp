// The test programs' start: they take the permission for plain http to their loopback servers
// before any test runs, then run every test.
#include <gtest/gtest.h>

#include "support/plain_http_loopback.hpp"

int main(int argc, char** argv) {
  va::test::allow_plain_http_to_loopback();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
