// Quit handed over by a second copy of the application under Xvfb (openbox and a desktop window, so the
// desktop icons can be hidden) against the fake daemon: the icons the user hid are shown again, then the
// exact quit line ends the wire; an unchanged config.json is not written again; the daemon child is gone
// once the application has exited.

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_daemon.h"
#include "support/gui_sandbox.h"
#include "support/openbox.h"
#include "support/poll.h"
#include "support/subprocess.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

template <class Pred>
bool poll(Pred done, std::chrono::milliseconds limit) {
  return test::poll(done, limit, 50ms);
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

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
    for (const std::string& line : lines_of(transcript)) {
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

  const std::vector<std::string> wire = lines_of(transcript);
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
