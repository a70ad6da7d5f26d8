// The thread starters and the debug-build thread check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <atomic>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include "common/sync/thread_check.h"
#include "platform/thread/detached_thread.h"
#include "platform/thread/joinable_thread.h"
#include "platform/thread/scoped_workers.h"
#include "support/process_info.h"

namespace kestrova {
namespace {

using ::testing::Contains;
using ::testing::Not;

// The name is cut because Linux keeps 15 bytes and a terminator: "kestrova-joinable-test" becomes
// "kestrova-joinab". The latch `named` shows the body has begun, and `checked` holds the thread
// alive while its name is looked up.
TEST(JoinableThread, IsNamedCutToFifteenBytesAndJoinedByItsOwner) {
  std::latch named(1), checked(1);
  auto started = platform::start_joinable_thread("kestrova-joinable-test", [&] {
    named.count_down();
    checked.wait();
  });
  ASSERT_TRUE(started) << started.error();
  named.wait();
  EXPECT_THAT(test::thread_names(getpid()), Contains("kestrova-joinab"));
  checked.count_down();
  started->join();
  EXPECT_FALSE(started->joinable());
  EXPECT_THAT(test::thread_names(getpid()), Not(Contains("kestrova-joinab")));
}

// The body ends only on a stop request, so a destructor that merely joined would hang here, and
// one that detached could leave `ended` false at the check.
TEST(JoinableThread, DestroyingTheHandleStopsAndJoins) {
  std::atomic<bool> ended{false};
  {
    auto started = platform::start_joinable_thread("stop-test", [&](std::stop_token stop) {
      while (!stop.stop_requested()) std::this_thread::yield();
      ended = true;
    });
    ASSERT_TRUE(started);
  }
  EXPECT_TRUE(ended);
}

TEST(DetachedThread, RunsItsBodyUnderItsName) {
  // Shared with the thread, which may still be returning when the test ends.
  auto running = std::make_shared<std::latch>(1);
  auto release = std::make_shared<std::latch>(1);
  auto started = platform::start_detached_thread("detached-test", [running, release] {
    running->count_down();
    release->wait();
  });
  ASSERT_TRUE(started) << started.error();
  // Waits until the body runs, so the thread is there to be listed; `release` then keeps it from
  // ending before the lookup.
  running->wait();
  EXPECT_THAT(test::thread_names(getpid()), Contains("detached-test"));
  release->count_down();
}

// Every index at once on its own thread (each waits for all the others), the threads kept for the next
// call, calls nested in a body, and a forked child, which has none of its parent's threads.
TEST(ScopedWorkers, EveryIndexRunsAtOnceOnThreadsKeptForTheNextCall) {
  // Every body waits at the latch for all `count` of them, so two indexes sharing a thread one
  // after the other would never finish. Index 0 is left out of the thread ids, which is why six
  // indexes give five.
  const auto fan_out = [](std::size_t count, std::set<pid_t>* threads) {
    std::latch all(static_cast<std::ptrdiff_t>(count));
    std::mutex lock;
    std::vector<int> runs(count, 0);
    platform::run_scoped_workers(count, [&](std::size_t i) {
      all.arrive_and_wait();
      std::lock_guard g(lock);
      ++runs[i];
      if (threads != nullptr && i != 0) threads->insert(gettid());
    });
    return runs == std::vector<int>(count, 1);
  };
  std::set<pid_t> first, second;
  EXPECT_TRUE(fan_out(6, &first));
  EXPECT_TRUE(fan_out(6, &second));
  EXPECT_EQ(first.size(), 5u);
  // The same five ids on the second call show the threads were reused, not started again.
  EXPECT_EQ(first, second);
  EXPECT_TRUE(fan_out(40, nullptr));  // more than the threads kept

  std::atomic<int> inner{0};
  platform::run_scoped_workers(
      4, [&](std::size_t) { platform::run_scoped_workers(3, [&](std::size_t) { inner.fetch_add(1); }); });
  EXPECT_EQ(inner.load(), 12);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The fork copies the memory that describes the kept threads but not the threads, so the child
  // must start its own or wait forever. _exit keeps it from running the remaining tests.
  if (child == 0) _exit(fan_out(4, nullptr) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The first check binds the checker, and unbind lets the next thread to check take it over, after
// which this thread is refused. Each join comes before `elsewhere` is read, which makes the plain
// bool safe to share.
TEST(ThreadChecker, BindsToTheFirstThreadThatChecks) {
  ThreadChecker checker;
  EXPECT_TRUE(checker.on_bound_thread());
  bool elsewhere = true;
  auto other = platform::start_joinable_thread("", [&] { elsewhere = checker.on_bound_thread(); });
  ASSERT_TRUE(other);
  other->join();
  EXPECT_FALSE(elsewhere);
  checker.unbind();
  other = platform::start_joinable_thread("", [&] { elsewhere = checker.on_bound_thread(); });
  ASSERT_TRUE(other);
  other->join();
  EXPECT_TRUE(elsewhere);
  EXPECT_FALSE(checker.on_bound_thread());
}

#ifdef KESTROVA_THREAD_CHECKS
// The threadsafe style runs the binary afresh for the death, without threads left by earlier
// tests. The first check binds the checker to the main thread, so the one on the other thread
// aborts.
TEST(ThreadCheckDeathTest, ACheckOnTheWrongThreadAbortsAndSaysWhere) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        ThreadChecker checker;
        KESTROVA_CHECK_THREAD(checker);
        auto other = platform::start_joinable_thread("", [&] { KESTROVA_CHECK_THREAD(checker); });
        other->join();
      },
      "thread check failed: checker \\(.*thread_test.cpp:[0-9]+\\)");
}
#endif

}  // namespace
}  // namespace kestrova
