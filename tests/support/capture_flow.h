#pragma once
// What the capture flow tests of the application (tests/app/capture) share: the daemon they drive and
// what a capture may leave behind. For test targets that define KESTROVA_BINARY and FAKE_DAEMON_PATH.

#include <filesystem>
#include <memory>
#include <vector>

#include "app/daemon/daemon_client.h"
#include "app/daemon/daemon_command.h"
#include "support/fake_daemon.h"
#include "support/small_files.h"

namespace kestrova::test {

// A client of the real daemon, or of the fake daemon playing `script` (written into `dir`, and named to
// this process's environment).
inline std::shared_ptr<DaemonClient> capture_daemon(const FakeDaemonScript* script,
                                                    const std::filesystem::path& dir) {
  if (!script) return DaemonClient::create(DaemonCommand{KESTROVA_BINARY, {"--daemon"}});
  script->install_here(dir, FAKE_DAEMON_PATH);
  return DaemonClient::create(daemon_command());
}

// What the captures left in the temporary folder `tmp`, but Qt's runtime folder, which tests keep there.
inline std::vector<std::filesystem::path> capture_leftovers(const std::filesystem::path& tmp) {
  std::vector<std::filesystem::path> out = files_in(tmp);
  std::erase_if(out, [](const std::filesystem::path& p) { return p.filename() == "runtime-root"; });
  return out;
}

}  // namespace kestrova::test
