// The daemon UI thread's task queue: tasks run in order on the thread that runs the loop, tasks posted
// before the loop wait for it, and once the loop has ended a post drops its task and what the task holds.

#include <atomic>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "daemon/ui/ui_thread.h"
#include "daemon/ui/window_services.h"

namespace kestrova {
namespace {

constexpr std::string_view kNoServices = "The daemon UI thread has no window services";

TEST(DaemonUiThread, RunsTasksInOrderAndDropsThoseAfterItsLoopEnded) {
  int argc = 1;
  char name[] = "ui_thread_test";
  char* argv[] = {name, nullptr};
  auto ui = std::make_shared<DaemonUiThread>();
  std::vector<int> ran;
  ui->prepare();
  ui->post([&] { ran.push_back(1); });  // before the loop exists
  ui->start(argc, argv);
  ui->post([&] {
    ran.push_back(2);
    auto windows = ui_window_system();  // the services exist while the loop runs (X may not answer)
    EXPECT_TRUE(windows || windows.error() != kNoServices);
    ui->quit();
  });
  ui->post([&] { ran.push_back(3); });
  EXPECT_EQ(ui->run(), 0);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));

  // The loop and its window services are gone: a late post neither runs nor keeps what it holds.
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  ui->post([held = std::move(held), &ran] { ran.push_back(4); });
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(ran.size(), 3u);
  auto windows = ui_window_system();
  ASSERT_FALSE(windows);
  EXPECT_EQ(windows.error(), kNoServices);
}

// The request loop starts before the Qt application is built and may post while `start` runs: every task
// posted from that thread runs once, in order, and a quit posted that early still ends the loop.
TEST(DaemonUiThread, TasksPostedWhileTheApplicationIsBuiltAllRun) {
  int argc = 1;
  char name[] = "ui_thread_test";
  char* argv[] = {name, nullptr};
  auto ui = std::make_shared<DaemonUiThread>();
  ui->prepare();
  constexpr int kTasks = 2000;
  std::vector<int> ran;  // UI thread only
  std::atomic<bool> go{false};
  std::thread poster([&] {
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < kTasks; ++i) ui->post([&ran, i] { ran.push_back(i); });
    ui->quit();
  });
  go = true;
  ui->start(argc, argv);
  EXPECT_EQ(ui->run(), 0);
  poster.join();
  ASSERT_EQ(ran.size(), static_cast<std::size_t>(kTasks));
  for (int i = 0; i < kTasks; ++i) ASSERT_EQ(ran[i], i);
}

}  // namespace
}  // namespace kestrova
