#pragma once
// Drives the application against the scriptable stand-in daemon (tests/app/fake_daemon.cpp): a script
// of per-method latency, results, errors and events, and the timestamped log of every request it got.
//
//   FakeDaemonScript script;
//   script.method("screenshot.capture-area", {.latency_ms = 300, .error = {{"CAPTURE_FAILED", "no"}}});
//   script.install(options, sandbox.root(), FAKE_DAEMON_PATH);   // sets KESTROVA_DAEMON_PATH and friends
//   ... run the application ...
//   auto requests = read_fake_daemon_log(sandbox.root());        // what the daemon was asked, in order

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json/json.h"
#include "support/subprocess.h"

namespace kestrova::test {

struct FakeDaemonEvent {
  std::string event;  // "module:name"
  Json data;          // null: no "data"
  int after_ms = 0;   // from the answer (or from "system:ready" for the script's own events)
};

struct FakeDaemonMethod {
  int latency_ms = 0;
  std::optional<int> latency_max_ms{};  // each answer waits a random time from latency_ms to this
  Json result{};                        // when no error
  std::optional<std::pair<std::string, std::string>> error{};  // code, message
  bool no_answer = false;
  std::optional<int> exit_code{};  // the daemon ends instead of answering
  std::vector<FakeDaemonEvent> events{};
  std::string
      exclusive{};  // a group: a request arriving while another of it is unanswered logs "fake.overlap"
};

class FakeDaemonScript {
 public:
  // "module.method", "module.*" or "*".
  FakeDaemonScript& method(std::string key, FakeDaemonMethod behaviour);
  FakeDaemonScript& event(FakeDaemonEvent event);
  FakeDaemonScript& ready_delay_ms(int ms);

  // Writes the script to `dir`/fake-daemon-script.json and points the process at the fake daemon
  // (`fake_daemon_path`), the script and the request log `dir`/fake-daemon.log.
  void install(SubprocessOptions& options, const std::filesystem::path& dir,
               const std::filesystem::path& fake_daemon_path) const;
  // The same for a daemon client of this test process: sets the variables in its environment.
  void install_here(const std::filesystem::path& dir, const std::filesystem::path& fake_daemon_path) const;

 private:
  Json script_ = Json::object();
};

struct LoggedRequest {
  std::chrono::nanoseconds at;  // steady clock
  std::string module;
  std::string method;
  Json params;
};

// The requests the fake daemon installed for `dir` has received so far, oldest first.
[[nodiscard]] std::vector<LoggedRequest> read_fake_daemon_log(const std::filesystem::path& dir);

}  // namespace kestrova::test
