/*
 * Checks that spawn_named gives the OS thread its short name, cut to 15 bytes to fit the pthread
 * limit of 16 with the terminating NUL, so "va-shotwatch-long-name" becomes "va-shotwatch-lo";
 * each body reports its name through a promise.
 */
#include "lib/thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <future>

namespace va {
namespace {

TEST(SpawnNamed, OperatingSystemNameIsTheShortNameCutTo15Bytes) {
  std::promise<std::string> a, b;
  ASSERT_TRUE(spawn_named("velgan-atlas-state", "va-state", [&] {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    a.set_value(name);
  }));
  ASSERT_TRUE(spawn_named("velgan-atlas-screenshot-watcher", "va-shotwatch-long-name", [&] {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    b.set_value(name);
  }));
  EXPECT_EQ(a.get_future().get(), "va-state");
  EXPECT_EQ(b.get_future().get(), "va-shotwatch-lo");
}

}  // namespace
}  // namespace va
