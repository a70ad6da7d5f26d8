#pragma once
// A private X server for one test: Xvfb on a free display number (-displayfd), ended by its own PID.
// Monitors are RandR 1.5 monitors set with `xrandr --setmonitor`.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/subprocess.h"

namespace kestrova::test {

struct MonitorSpec {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;
};

class XvfbServer {
 public:
  XvfbServer(int width, int height);
  ~XvfbServer();  // SIGTERM, then waits, so the server removes its socket and lock file
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  [[nodiscard]] bool ok() const { return !display_.empty(); }
  [[nodiscard]] const std::string& display() const { return display_; }  // ":N"
  [[nodiscard]] pid_t pid() const { return server_.pid(); }
  // Replaces the single default monitor with these (the first takes over the screen's output).
  bool set_monitors(const std::vector<MonitorSpec>& monitors);
  // Environment for a child on this display.
  [[nodiscard]] std::map<std::string, std::optional<std::string>> env() const;
  // Points this process (and what it starts) at the display: `env()` set in its own environment.
  void export_env() const;

 private:
  Subprocess server_;
  std::string display_;
};

// Runs a program (found on PATH) to its end; stdout and the exit code.
struct CommandResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};
// A program still running after `limit` (for its output, then again for its exit) fails.
CommandResult run_command(std::vector<std::string> argv,
                          std::map<std::string, std::optional<std::string>> env = {},
                          std::chrono::seconds limit = std::chrono::seconds(30));
// The absolute path of a program on PATH, or the name itself.
std::string find_program(const std::string& name);
// Prefixes argv so that the program dies with the test: a test program killed by its time limit runs no
// destructors, and its servers would stay behind on the shared machine.
std::vector<std::string> dies_with_test(std::vector<std::string> argv);

// Whether the window `window` (its id, as xdotool or xwininfo print it) on the display of `env` has been
// drawn: a grab of it (ImageMagick's import) shows more than its background's one colour. A probe for
// `poll` or `pump_until`.
bool window_drawn(const std::map<std::string, std::optional<std::string>>& env, const std::string& window);

}  // namespace kestrova::test
