// The quit job against the fake daemon: icons shown before the exact quit line, settings written before
// the daemon stops only when something changed, the child reaped, waiting calls ended.

#include <sys/stat.h>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/capture/capture_coordinator.h"
#include "app/capture/desktop_icons.h"
#include "app/config/settings_store.h"
#include "app/daemon/daemon_client.h"
#include "platform/thread/joinable_thread.h"
#include "support/poll.h"
#include "support/small_files.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;

class QuitJob : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KESTROVA_DAEMON_PATH", FAKE_DAEMON_PATH, 1);
    ::setenv("KESTROVA_FAKE_TRANSCRIPT", (dir_.path() / "transcript").c_str(), 1);
    ::setenv("KESTROVA_CONFIG_DIR", (dir_.path() / "config").c_str(), 1);
    auto loaded = load_settings();
    ASSERT_TRUE(loaded.has_value());
    settings_ = *loaded;
    daemon_ = DaemonClient::create(daemon_command());
    ASSERT_TRUE(daemon_->spawn());
    auto pid = daemon_->request("fake", "pid");  // any answer: the child is up and its pid is in /proc
    ASSERT_TRUE(pid.has_value());
  }
  std::vector<std::string> transcript() { return test::read_text_lines(dir_.path() / "transcript"); }
  std::filesystem::path config() const { return dir_.path() / "config" / "config.json"; }

  test::TempDir dir_;
  SettingsStore settings_;
  std::shared_ptr<DaemonClient> daemon_;
};

constexpr const char* kQuitLine = R"({"id":"quit","module":"system","method":"quit"})";

TEST_F(QuitJob, ShowsTheIconsThenQuitsAndEndsWaitingCalls) {
  toggle_desktop_icons(*daemon_);  // the user hid them
  ASSERT_TRUE(desktop_icons_hidden());
  flush_settings(settings_);
  struct stat before {};
  ASSERT_EQ(::stat(config().c_str(), &before), 0);
  std::expected<Json, DaemonError> held;
  auto waiter =
      platform::start_joinable_thread("quit-waiter", [&] { held = daemon_->request("fake", "hold"); });
  ASSERT_TRUE(waiter.has_value());
  // The hold is under way. (Not ASSERT: the quit below is what ends the waiter.)
  EXPECT_TRUE(test::poll(
      [&] {
        return std::ranges::any_of(transcript(), [](const std::string& line) {
          return line.find(R"("module":"fake","method":"hold")") != std::string::npos;
        });
      },
      10s));

  ASSERT_TRUE(close_desktop_icons());
  run_quit_job(daemon_, settings_);
  waiter->join();

  const std::vector<std::string> lines = transcript();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_NE(lines[lines.size() - 2].find(R"("module":"desktop-helper","method":"show")"), std::string::npos);
  EXPECT_EQ(lines.back(), kQuitLine);
  ASSERT_FALSE(held.has_value());
  // Ended at once, not by its time-out: by the stop, or by the child's end during the grace.
  EXPECT_TRUE(held.error().display() == "Daemon stopped" || held.error().display() == "Daemon exited")
      << held.error().display();
  EXPECT_FALSE(daemon_->child_alive());
  EXPECT_FALSE(daemon_->request("fake", "echo").has_value());  // nothing starts it again
  // Nothing changed: config.json was not written again.
  struct stat after {};
  ASSERT_EQ(::stat(config().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST_F(QuitJob, WritesAChangedSettingBeforeTheDaemonStops) {
  update_settings(settings_, [](SettingsConfig& c) { c.screenshot.freeze_screen = false; });
  run_quit_job(daemon_, settings_);
  std::ifstream in(config());
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto key = text.find(R"("freezeScreen")");
  ASSERT_NE(key, std::string::npos) << text;
  EXPECT_EQ(text.substr(text.find_first_not_of(": ", key + 14), 5), "false") << text;
  EXPECT_EQ(transcript().back(), kQuitLine);
}

TEST_F(QuitJob, ADeadDaemonGetsNoLine) {
  (void)daemon_->request("fake", "crash");  // the child ends at once
  const std::size_t lines_before = transcript().size();
  for (int i = 0; i < 200 && daemon_->child_alive(); ++i) std::this_thread::sleep_for(10ms);
  run_quit_job(daemon_, settings_);
  // No quit line reached anyone, and nothing is left running.
  for (const std::string& line : transcript()) EXPECT_NE(line, kQuitLine);
  EXPECT_EQ(transcript().size(), lines_before);
  EXPECT_FALSE(daemon_->child_alive());
}

}  // namespace
}  // namespace kestrova
