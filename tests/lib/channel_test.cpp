/*
 * Tests the channel from make_channel: one producer thread delivers 1000 values in order, recv_for
 * reports Disconnected once every sender is gone and Timeout while one lives, and send fails after
 * the receiver is destroyed.
 */
#include "lib/channel.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace va;
using namespace std::chrono_literals;

TEST(Channel, DeliversInOrderAcrossThreadsAndReportsDisconnect) {
  auto [tx, rx] = make_channel<int>();
  std::thread producer([tx = std::move(tx)] {
    for (int i = 0; i < 1000; ++i) tx.send(i);
  });
  for (int i = 0; i < 1000; ++i) {
    auto v = rx.recv();
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, i);
  }
  producer.join();
  RecvStatus st{};
  EXPECT_FALSE(rx.recv_for(10ms, &st));
  EXPECT_EQ(st, RecvStatus::Disconnected);
}

TEST(Channel, TimeoutWhileSendersLiveAndDropAfterReceiverEnds) {
  auto [tx, rx] = make_channel<int>();
  RecvStatus st{};
  EXPECT_FALSE(rx.recv_for(5ms, &st));
  EXPECT_EQ(st, RecvStatus::Timeout);
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(1));
}
