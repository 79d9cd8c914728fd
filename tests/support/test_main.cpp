// The test programs' start: they take the permission for plain http to their loopback servers and
// refuse every restart into another program before any test runs, then run every test.
#include <gtest/gtest.h>

#include <cerrno>

#include "support/plain_http_loopback.hpp"
#include "updater/restart.hpp"

namespace {

// Code under test that reached exec would replace the test process with the program it starts,
// and a program that exits 0 would read as a passed test. Here the exec fails instead, and the
// test that got there fails with a message.
int refuse_exec(const char* path, char* const[]) {
  ADD_FAILURE() << "the code under test tried to start " << path << " in place of the test process";
  errno = EPERM;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  va::test::allow_plain_http_to_loopback();
  va::updater::detail::exec_file = refuse_exec;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
