// The daemon UI thread's task queue: tasks run in order on the thread that runs the loop, tasks posted
// before the loop wait for it, and once the loop has ended a post drops its task and what the task holds.

#include <memory>
#include <string_view>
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

}  // namespace
}  // namespace kestrova
