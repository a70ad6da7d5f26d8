#pragma once
// A private PulseAudio server for one test: its own runtime folder and socket, a null sink as the default
// output ("kestrova_null"), a 440 Hz sine source as the default input ("kestrova_sine", which delivers in
// large blocks), and a live microphone "kestrova_mic" that records what is played into the sink
// "kestrova_mic_feed". Ended by its own PID.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace kestrova::test {

class PulseServer {
 public:
  PulseServer();
  ~PulseServer();
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  [[nodiscard]] bool ok() const { return ok_; }
  // Environment for a client of this server.
  [[nodiscard]] std::map<std::string, std::optional<std::string>> env() const;
  CommandResult pactl(std::vector<std::string> args) const;
  // Ends the server at once (SIGKILL), as a crashed sound server goes, and waits for it.
  void kill();
  // Stops the server (SIGSTOP), so it accepts connections and answers nothing, until `resume` (SIGCONT).
  void pause() const;
  void resume() const;
  // Loads a module; its index, -1 on failure.
  int load_module(const std::string& name, const std::string& arguments) const;
  // Whether the process `pid` has a stream on this server that plays (a sink input) or records (a source
  // output): a probe for `poll` once a player or recorder has been started.
  [[nodiscard]] bool plays(int pid) const { return has_stream("sink-inputs", pid); }
  [[nodiscard]] bool records(int pid) const { return has_stream("source-outputs", pid); }
  [[nodiscard]] std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

 private:
  bool has_stream(const std::string& kind, int pid) const;

  TempDir dir_;
  std::optional<Subprocess> server_;
  bool ok_ = false;
};

}  // namespace kestrova::test
