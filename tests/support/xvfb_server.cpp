/*
 * Starts a private Xvfb, learns its display number from its stdout, and runs helper programs
 * against it. `env` carries the display to each child, while `export_env` applies the same changes
 * to the test process itself. `run_command` is the shared path for short-lived tools such as
 * xrandr and import, and resolves their names through `find_program`.
 */
#include "support/xvfb_server.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <unistd.h>

namespace kestrova::test {

std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return name;
}

// setpriv executes the program in its own process, so the pid the caller gets is the program's.
// Where setpriv isn't found, argv comes back unchanged.
std::vector<std::string> dies_with_test(std::vector<std::string> argv) {
  const std::string setpriv = find_program("setpriv");
  if (::access(setpriv.c_str(), X_OK) == 0) argv.insert(argv.begin(), {setpriv, "--pdeathsig", "KILL"});
  return argv;
}

CommandResult run_command(std::vector<std::string> argv,
                          std::map<std::string, std::optional<std::string>> env, std::chrono::seconds limit) {
  argv[0] = find_program(argv[0]);
  SubprocessOptions options;
  options.env = std::move(env);
  Subprocess p(std::move(argv), options);
  // A program that reads its input sees the end at once instead of waiting.
  p.close_stdin();
  CommandResult r;
  // Output is read before waiting for the exit, because a child blocked on a full stdout pipe
  // could not finish.
  r.out = p.read_rest(limit);
  r.exit_code = p.wait(limit).value_or(-1);
  r.err = p.stderr_text();
  return r;
}

XvfbServer::XvfbServer(int width, int height)
    : server_(dies_with_test({find_program("Xvfb"), "-displayfd", "1", "-noreset", "-nolisten", "tcp",
                              "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24"}),
              SubprocessOptions{{}, true}) {
  // The server prints a bare number, so "99" becomes ":99". With no line in 20 seconds `display_`
  // stays empty and `ok()` is false.
  if (auto line = server_.read_line(std::chrono::seconds(20)); line && !line->empty()) display_ = ":" + *line;
}

XvfbServer::~XvfbServer() {
  ::kill(server_.pid(), SIGTERM);
  if (!server_.wait(std::chrono::seconds(10))) ::kill(server_.pid(), SIGKILL);
}

void XvfbServer::export_env() const {
  for (const auto& [name, value] : env()) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
}

std::map<std::string, std::optional<std::string>> XvfbServer::env() const {
  return {{"DISPLAY", display_}, {"QT_QPA_PLATFORM", std::nullopt}, {"XAUTHORITY", std::nullopt}};
}

// Stops at the first xrandr failure, leaving the monitors already set in place. A 1920 by 1080
// monitor at 1920,0 is passed as "1920/1x1080/1+1920+0", where each "/1" is a size in millimetres.
bool XvfbServer::set_monitors(const std::vector<MonitorSpec>& monitors) {
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const MonitorSpec& m = monitors[i];
    std::string geometry = std::to_string(m.width) + "/1x" + std::to_string(m.height) + "/1+" +
                           std::to_string(m.x) + "+" + std::to_string(m.y);
    auto r = run_command({"xrandr", "--setmonitor", m.name, geometry, i == 0 ? "screen" : "none"}, env());
    if (r.exit_code != 0) return false;
  }
  return true;
}

// `%k` prints the number of distinct colours. A failed grab counts as not drawn, so a caller can
// keep polling.
bool window_drawn(const std::map<std::string, std::optional<std::string>>& env, const std::string& window) {
  const CommandResult colours =
      run_command({"import", "-silent", "-window", window, "-format", "%k", "info:"}, env);
  return colours.exit_code == 0 && !colours.out.empty() && colours.out != "1";
}

}  // namespace kestrova::test
