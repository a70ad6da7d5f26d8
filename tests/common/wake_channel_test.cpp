#include "common/sync/wake_channel.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/thread/joinable_thread.h"

namespace kestrova {
namespace {

TEST(WakeChannel, WakesOnEverySendAndDropsTheReceiversEnd) {
  auto [sender, receiver] = make_wake_channel<int>();
  EXPECT_TRUE(sender.send(1));
  std::atomic<int> wakes = 0;
  receiver.set_wake([&] { ++wakes; });
  EXPECT_EQ(wakes, 1);  // a value was already waiting

  // Senders on other threads: every value arrives once, in each sender's order.
  std::vector<platform::JoinableThread> threads;
  for (int t = 0; t < 4; ++t) {
    auto started = platform::start_joinable_thread("", [copy = sender, t] {
      for (int i = 0; i < 100; ++i) copy.send(1000 * (t + 1) + i);
    });
    ASSERT_TRUE(started);
    threads.push_back(std::move(*started));
  }
  for (auto& thread : threads) thread.join();
  std::vector<int> got = receiver.drain();
  EXPECT_EQ(wakes, 401);
  ASSERT_EQ(got.size(), 401u);
  EXPECT_EQ(got[0], 1);
  std::vector<int> last(4, -1);
  for (std::size_t i = 1; i < got.size(); ++i) {
    const int t = got[i] / 1000 - 1;
    EXPECT_EQ(got[i] % 1000, last[t] + 1);
    last[t] = got[i] % 1000;
  }
  EXPECT_TRUE(receiver.drain().empty());

  // Dropping the receiver closes the channel: sends fail and never wake.
  { auto gone = std::move(receiver); }
  EXPECT_FALSE(sender.send(7));
  EXPECT_EQ(wakes, 401);
}

}  // namespace
}  // namespace kestrova
