#pragma once
// Which program the daemon client starts as its daemon child.

#include <filesystem>
#include <string>
#include <vector>

namespace kestrova {

struct DaemonCommand {
  std::filesystem::path program;
  std::vector<std::string> arguments;
};

// First match wins: KESTROVA_DAEMON_PATH when it names an existing path (no arguments); this executable
// with "--daemon"; and only when this executable's path cannot be read: the variable once more,
// "kestrova-daemon" beside the executable, the relative path "kestrova-daemon" (all without arguments).
// Whether the path exists is not checked again when the child is started.
[[nodiscard]] DaemonCommand daemon_command();

}  // namespace kestrova
