// Quit handed over by a second copy of the application under Xvfb (openbox and a desktop window, so the
// desktop icons can be hidden) against the fake daemon: the icons the user hid are shown again, then the
// exact quit line ends the wire; an unchanged config.json is not written again; the daemon child is gone
// once the application has exited. And with the real daemon killed by SIGKILL: the application reaps and
// restarts it, and a quit right after a second kill still ends everything.

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_daemon.h"
#include "support/gui_sandbox.h"
#include "support/openbox.h"
#include "support/poll.h"
#include "support/small_files.h"
#include "support/subprocess.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr test::PollEvery poll{50ms};
using test::read_text_lines;

// The children of every thread of `pid`.
std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
    std::ifstream in(task.path() / "children");
    for (pid_t child = 0; in >> child;) children.push_back(child);
  }
  return children;
}

// Processes whose environment holds `entry`.
std::vector<pid_t> processes_with_env(const std::string& entry) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto& proc : fs::directory_iterator("/proc", ec)) {
    const std::string name = proc.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(proc.path() / "environ", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    if (('\0' + text).find('\0' + entry + '\0') != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

// The daemon child of `app` (the application runs itself with --daemon), other than `not_this`.
std::optional<pid_t> daemon_child(pid_t app, pid_t not_this = 0) {
  for (pid_t child : children_of(app)) {
    if (child == not_this) continue;
    std::ifstream in(fs::path("/proc") / std::to_string(child) / "cmdline", std::ios::binary);
    const std::string cmdline((std::istreambuf_iterator<char>(in)), {});
    if (cmdline.find(std::string("--daemon") + '\0') != std::string::npos) return child;
  }
  return std::nullopt;
}

bool gone(pid_t pid) {
  return ::kill(pid, 0) == -1 && errno == ESRCH;
}

TEST(QuitSession, AKilledDaemonIsReapedAndRestartedAndQuitEndsWithoutIt) {
  test::XvfbServer xvfb(640, 480);
  ASSERT_TRUE(xvfb.ok());
  test::GuiSandbox sandbox;
  test::SubprocessOptions options = sandbox.gui_options();
  for (const auto& [name, value] : xvfb.env()) options.env[name] = value;
  options.env["QT_QPA_PLATFORM"] = "xcb";
  const std::string marker = "KESTROVA_CONFIG_DIR=" + sandbox.config_dir().string();

  test::Subprocess app({KESTROVA_BINARY}, options);
  std::optional<pid_t> daemon;
  ASSERT_TRUE(poll([&] { return (daemon = daemon_child(app.pid())).has_value(); }, 30s)) << app.stderr_text();

  // Killed: reaped at once (no zombie), then started again.
  ASSERT_EQ(::kill(*daemon, SIGKILL), 0);
  EXPECT_TRUE(poll([&] { return gone(*daemon); }, 20s)) << "the killed daemon was not reaped";
  std::optional<pid_t> restarted;
  ASSERT_TRUE(poll([&] { return (restarted = daemon_child(app.pid(), *daemon)).has_value(); }, 30s))
      << app.stderr_text();

  // Killed again and the quit handed over at once: the application ends cleanly whether the quit finds
  // the daemon dead or already started again, and nothing of the session is left, not even a zombie.
  ASSERT_EQ(::kill(*restarted, SIGKILL), 0);
  test::Subprocess second({KESTROVA_BINARY, "--intent", "quit"}, options);
  EXPECT_EQ(second.wait(20s), 0) << second.stderr_text();
  EXPECT_EQ(app.wait(20s), 0) << app.stderr_text();
  std::vector<pid_t> left;
  EXPECT_TRUE(poll([&] { return (left = processes_with_env(marker)).empty(); }, 10s))
      << left.size() << " process(es) left, the first " << left.front();
}

TEST(QuitSession, ASecondCopyShowsTheIconsThenStopsTheDaemon) {
  test::XvfbServer xvfb(800, 600);
  ASSERT_TRUE(xvfb.ok());
  test::Openbox window_manager(xvfb);
  ASSERT_TRUE(window_manager.ok());
  test::SubprocessOptions desktop_options;
  desktop_options.env = xvfb.env();
  test::Subprocess desktop({EWMH_TEST_WINDOW, "name=desktop;type=desktop;x=0;y=0;w=800;h=600"},
                           desktop_options);
  ASSERT_TRUE(poll(
      [&] {
        auto line = desktop.read_line(1s);
        return line && *line == "ready";
      },
      20s))
      << desktop.stderr_text();

  test::GuiSandbox sandbox;
  test::SubprocessOptions options = sandbox.gui_options();
  for (const auto& [name, value] : xvfb.env()) options.env[name] = value;
  options.env["QT_QPA_PLATFORM"] = "xcb";
  test::FakeDaemonScript script;
  script.install(options, sandbox.root(), FAKE_DAEMON_PATH);
  const fs::path transcript = sandbox.root() / "transcript";
  options.env["KESTROVA_FAKE_TRANSCRIPT"] = transcript.string();

  // The user hides the desktop icons.
  test::Subprocess app({KESTROVA_BINARY, "--intent", "toggle-desktop-icons"}, options);
  auto hid = [&] {
    for (const std::string& line : read_text_lines(transcript)) {
      if (line.find(R"("module":"desktop-helper","method":"hide")") != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(poll(hid, 30s)) << app.stderr_text();
  const fs::path config = sandbox.config_dir() / "config.json";
  struct stat before {};
  ASSERT_TRUE(poll([&] { return ::stat(config.c_str(), &before) == 0; }, 20s));
  std::this_thread::sleep_for(500ms);  // a save the start-up asked for lands before the quit
  ASSERT_EQ(::stat(config.c_str(), &before), 0);
  const std::vector<pid_t> children = children_of(app.pid());
  ASSERT_FALSE(children.empty());

  test::Subprocess second({KESTROVA_BINARY, "--intent", "quit"}, options);
  EXPECT_EQ(second.wait(20s), 0) << second.stderr_text();
  EXPECT_EQ(app.wait(20s), 0) << app.stderr_text();

  const std::vector<std::string> wire = read_text_lines(transcript);
  ASSERT_GE(wire.size(), 2u);
  EXPECT_EQ(wire.back(), R"({"id":"quit","module":"system","method":"quit"})");
  EXPECT_NE(wire[wire.size() - 2].find(R"("module":"desktop-helper","method":"show")"), std::string::npos)
      << wire[wire.size() - 2];
  // Nothing changed: the file was not written again.
  struct stat after {};
  ASSERT_EQ(::stat(config.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  // Every child was ended and reaped before the application left.
  for (pid_t child : children) {
    EXPECT_EQ(::kill(child, 0), -1) << "child " << child << " is still there";
    EXPECT_EQ(errno, ESRCH);
  }
  desktop.close_stdin();
}

}  // namespace
}  // namespace kestrova
