// The start-up daemon task against the real daemon: whether it asks the freeze-screen module to prewarm,
// read from the daemon's own trace file.

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/capture/desktop_icons.h"
#include "app/state/daemon_start_task.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

std::size_t count_lines_with(const std::filesystem::path& file, std::string_view text) {
  std::ifstream in(file);
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos;
  return count;
}

// Runs the task with the main thread's and the background's jobs run here, in order, so that when it
// returns every request it made has been answered. Gives the trace file's prewarm lines.
std::size_t prewarms_after_start_task(const test::TempDir& temp, bool freeze_screen) {
  const std::filesystem::path config = temp.path() / "config", trace = temp.path() / "trace";
  std::filesystem::remove_all(config);
  std::filesystem::remove(trace);
  std::filesystem::create_directories(config);
  std::ofstream(config / "config.json")
      << R"({"screenshot": {"freezeScreen": )" << (freeze_screen ? "true" : "false") << "}}";
  ::setenv("KESTROVA_CONFIG_DIR", config.c_str(), 1);
  ::setenv("KESTROVA_TRACE_FILE", trace.c_str(), 1);  // the daemon child inherits it
  auto settings = load_settings();
  EXPECT_TRUE(settings.has_value());

  auto daemon = DaemonClient::create(DaemonCommand{KESTROVA_BINARY, {"--daemon"}});
  std::mutex lock;
  std::vector<std::move_only_function<void()>> main_jobs;
  run_daemon_start_task(DaemonStartTask{
      .daemon = daemon,
      .settings = *settings,
      .post_to_main_thread =
          [&](std::move_only_function<void()> job) {
            std::lock_guard guard(lock);
            main_jobs.push_back(std::move(job));
          },
      .run_in_background = [](std::move_only_function<void()> job) { job(); },
      .quitting = nullptr,
  });
  EXPECT_TRUE(daemon->child_alive());
  {
    std::lock_guard guard(lock);
    EXPECT_EQ(main_jobs.size(), 1u);
    for (auto& job : main_jobs) job();
  }
  // The daemon routes requests in order and flushes its trace before it exits: once the quit is traced,
  // so is every request sent before it.
  daemon->shutdown();
  for (int i = 0; i < 250 && count_lines_with(trace, "route system quit") == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(count_lines_with(trace, "route system quit"), 1u);
  return count_lines_with(trace, "route freeze-screen prewarm");
}

TEST(DaemonStartTask, PrewarmsTheFreezeOnlyWhenCapturesFreezeAndTheIconsAreFine) {
  test::TempDir temp;
  EXPECT_EQ(prewarms_after_start_task(temp, true), 1u);
  EXPECT_EQ(prewarms_after_start_task(temp, false), 0u);
  record_desktop_icons_restore_failure();  // sticky for the rest of this process
  EXPECT_EQ(prewarms_after_start_task(temp, true), 0u);
}

TEST(DaemonStartTask, AFailedStartIsLoggedAndNothingFollows) {
  test::TempDir temp;
  ::setenv("KESTROVA_CONFIG_DIR", temp.path().c_str(), 1);
  auto settings = load_settings();
  ASSERT_TRUE(settings.has_value());
  auto daemon = DaemonClient::create(DaemonCommand{"/nonexistent/kestrova", {"--daemon"}});
  bool posted = false;
  ::testing::internal::CaptureStderr();
  run_daemon_start_task(DaemonStartTask{
      .daemon = daemon,
      .settings = *settings,
      .post_to_main_thread = [&](std::move_only_function<void()>) { posted = true; },
      .run_in_background = [](std::move_only_function<void()> job) { job(); },
      .quitting = nullptr,
  });
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.rfind("[daemon] failed to start: ", 0), 0u) << log;
  EXPECT_FALSE(posted);
  daemon->shutdown();
}

}  // namespace
}  // namespace kestrova
