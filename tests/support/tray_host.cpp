/*
 * Runs a tray panel on the test's X server and finds the application's icon in it by reading the
 * window tree that xwininfo prints. `embedded_icon` takes one snapshot; `wait_for_icon` repeats it
 * until the icon has appeared and settled, or has gone. Construct the `TrayHost` before looking
 * for an icon, since only windows below the panel count.
 */
#include "support/tray_host.h"

#include <regex>
#include <sstream>
#include <string>
#include <thread>

namespace kestrova::test {

using namespace std::chrono_literals;

TrayHost::TrayHost(const XvfbServer& x) {
  SubprocessOptions options;
  options.env = x.env();
  options.capture_stderr = false;
  process_.emplace(
      std::vector<std::string>{find_program("trayer"), "--edge", "bottom", "--align", "right", "--widthtype",
                               "request", "--height", "24", "--SetDockType", "true"},
      options);
  // Returns once a window named "panel" exists, or after 10 seconds without one; neither case
  // throws.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (run_command({"xwininfo", "-name", "panel"}, x.env()).exit_code != 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
}

std::optional<EmbeddedIcon> embedded_icon(const XvfbServer& x) {
  auto tree = run_command({"xwininfo", "-root", "-tree"}, x.env());
  std::istringstream in(tree.out);
  // Indentation shows nesting in the tree; npos here means the current line is outside the panel.
  std::size_t panel_indent = std::string::npos;
  // Captures width, height and then the last offset pair, which is relative to the screen:
  // `24x24+0+0  +1000+744` becomes x 1000, y 744, 24 by 24.
  static const std::regex icon(
      R"re("kestrova": \("kestrova" "kestrova"\)\s+(\d+)x(\d+)\S*\s+\+(-?\d+)\+(-?\d+))re");
  for (std::string line; std::getline(in, line);) {
    const std::size_t indent = line.find_first_not_of(' ');
    if (line.find("\"panel\"") != std::string::npos) {
      panel_indent = indent;
      continue;
    }
    if (panel_indent == std::string::npos || indent == std::string::npos) continue;
    if (indent <= panel_indent) {
      panel_indent = std::string::npos;  // left the panel's subtree
      continue;
    }
    std::smatch m;
    if (std::regex_search(line, m, icon)) {
      return EmbeddedIcon{std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[1]), std::stoi(m[2])};
    }
  }
  return std::nullopt;
}

std::optional<EmbeddedIcon> wait_for_icon(const XvfbServer& x, bool present,
                                          std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto icon = embedded_icon(x);
    if (icon.has_value() == present || std::chrono::steady_clock::now() >= deadline) {
      // The panel resizes and the window manager places it after the icon embeds: wait until it rests.
      for (int still = 0; icon && present && still < 4 && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(50ms);
        auto now = embedded_icon(x);
        if (!now) return now;
        // Four equal snapshots in a row, 50 ms apart, count as rest; a changed rectangle starts
        // the count again.
        still = *now == *icon ? still + 1 : 0;
        icon = now;
      }
      return icon;
    }
    std::this_thread::sleep_for(50ms);
  }
}

}  // namespace kestrova::test
