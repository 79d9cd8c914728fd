// The registry's shared objects: one per type, whoever asks first.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "lib/registry.hpp"

namespace va {
namespace {

struct Store {
  int value = 0;
};

TEST(Registry, GetOrMakeGivesEveryCallerTheOneObject) {
  Registry registry;
  std::vector<std::shared_ptr<Store>> seen(8);
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&registry, &slot] { slot = registry.get_or_make<Store>(); });
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(registry.try_get<Store>(), seen[0]);
  // Once made, the object is registered: a later registration is refused.
  EXPECT_FALSE(registry.manage(std::make_shared<Store>()));
}

TEST(Registry, GetOrMakeKeepsAnObjectRegisteredBefore) {
  Registry registry;
  auto mine = std::make_shared<Store>(Store{7});
  ASSERT_TRUE(registry.manage(mine));
  EXPECT_EQ(registry.get_or_make<Store>(), mine);
}

}  // namespace
}  // namespace va
