/*
 * Starts a pulseaudio process with a fixed set of modules, then steers it with signals and with
 * runs of pactl. The constructor returns once the server has answered and been given its defaults,
 * or with ok_ still false. Clients find the server through env(), which names the same socket the
 * constructor gave to the protocol module. server_ is empty after kill(), and the signalling
 * methods then do nothing.
 */
#include "support/pulse_server.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace kestrova::test {

PulseServer::PulseServer() {
  if (dir_.path().empty()) return;
  std::filesystem::create_directories(dir_.path() / "runtime");
  std::filesystem::create_directories(dir_.path() / "home");
  SubprocessOptions options;
  options.env = {{"XDG_RUNTIME_DIR", path("runtime")},
                 {"HOME", path("home")},
                 {"DISPLAY", std::nullopt},
                 {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
                 {"PULSE_SERVER", std::nullopt}};
  // With -n only the modules listed here are loaded. Their order counts: the remap source takes
  // the monitor of kestrova_mic_feed as its master, so that sink comes first.
  server_.emplace(
      dies_with_test({find_program("pulseaudio"), "-n", "--daemonize=no", "--exit-idle-time=-1",
                      "--disable-shm=yes", "--use-pid-file=no", "--log-target=stderr", "-L",
                      "module-native-protocol-unix auth-anonymous=1 socket=" + path("native"), "-L",
                      "module-null-sink sink_name=kestrova_null norewinds=1 "
                      "sink_properties=device.description=Null",
                      "-L", "module-sine-source source_name=kestrova_sine frequency=440", "-L",
                      "module-null-sink sink_name=kestrova_mic_feed norewinds=1", "-L",
                      "module-remap-source source_name=kestrova_mic master=kestrova_mic_feed.monitor "
                      "source_properties=device.description=Feed"}),
      options);
  // The socket appears some time after the process starts, so pactl is tried up to 100 times with
  // 100 ms between tries.
  for (int i = 0; i < 100; ++i) {
    if (pactl({"info"}).exit_code == 0) {
      ok_ = pactl({"set-default-sink", "kestrova_null"}).exit_code == 0 &&
            pactl({"set-default-source", "kestrova_sine"}).exit_code == 0;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

PulseServer::~PulseServer() {
  if (!server_) return;
  ::kill(server_->pid(), SIGCONT);  // a paused server takes its SIGTERM
  ::kill(server_->pid(), SIGTERM);
  if (!server_->wait(std::chrono::seconds(10))) ::kill(server_->pid(), SIGKILL);
}

void PulseServer::kill() {
  if (!server_) return;
  ::kill(server_->pid(), SIGKILL);
  // Waited for before the handle is dropped, so the server has normally ended when this returns.
  server_->wait(std::chrono::seconds(10));
  server_.reset();
}

void PulseServer::pause() const {
  if (server_) ::kill(server_->pid(), SIGSTOP);
}

void PulseServer::resume() const {
  if (server_) ::kill(server_->pid(), SIGCONT);
}

std::map<std::string, std::optional<std::string>> PulseServer::env() const {
  return {{"PULSE_SERVER", "unix:" + path("native")}};
}

CommandResult PulseServer::pactl(std::vector<std::string> args) const {
  args.insert(args.begin(), "pactl");
  return run_command(std::move(args), env());
}

int PulseServer::load_module(const std::string& name, const std::string& arguments) const {
  auto r = pactl({"load-module", name, arguments});
  if (r.exit_code != 0) return -1;
  // pactl prints the new module's index; stoi throws when the output does not begin with a number,
  // and that counts as a failure too.
  try {
    return std::stoi(r.out);
  } catch (...) {
    return -1;
  }
}

bool PulseServer::has_stream(const std::string& kind, int pid) const {
  // The quotes belong to the match: without the closing one, process 12 would also be found in
  // "123".
  const std::string property = "application.process.id = \"" + std::to_string(pid) + "\"";
  return pactl({"list", kind}).out.find(property) != std::string::npos;
}

}  // namespace kestrova::test
