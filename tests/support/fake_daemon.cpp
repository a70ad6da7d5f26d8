/*
 * Builds the JSON script that a fake daemon process follows, and reads back the log of the
 * requests it received. The builder calls fill one JSON object in memory; install writes it to a
 * file and passes the paths on through environment variables, so changes made to the script
 * afterwards need another install. Script and log have fixed names inside the given folder, hence
 * the log must be read with the same folder that was installed.
 */
#include "support/fake_daemon.h"

#include <cstdlib>
#include <fstream>

namespace kestrova::test {
namespace {

Json event_json(const FakeDaemonEvent& event) {
  Json line{{"event", event.event}, {"afterMs", event.after_ms}};
  if (!event.data.is_null()) line["data"] = event.data;
  return line;
}

}  // namespace

// A second call with the same key replaces the whole earlier entry. An error takes the place of
// the result, so `behaviour.result` is dropped when both are set.
FakeDaemonScript& FakeDaemonScript::method(std::string key, FakeDaemonMethod behaviour) {
  Json entry{{"latencyMs", behaviour.latency_ms}};
  if (behaviour.latency_max_ms) entry["latencyMaxMs"] = *behaviour.latency_max_ms;
  if (!behaviour.exclusive.empty()) entry["exclusive"] = behaviour.exclusive;
  if (behaviour.error) {
    entry["error"] = Json{{"code", behaviour.error->first}, {"message", behaviour.error->second}};
  } else {
    entry["result"] = behaviour.result;
  }
  if (behaviour.no_answer) entry["noAnswer"] = true;
  if (behaviour.exit_code) entry["exitCode"] = *behaviour.exit_code;
  Json events = Json::array();
  for (const FakeDaemonEvent& event : behaviour.events) events.push_back(event_json(event));
  entry["events"] = events;
  script_["methods"][key] = entry;
  return *this;
}

FakeDaemonScript& FakeDaemonScript::event(FakeDaemonEvent event) {
  if (!script_.contains("events")) script_["events"] = Json::array();
  script_["events"].push_back(event_json(event));
  return *this;
}

FakeDaemonScript& FakeDaemonScript::ready_delay_ms(int ms) {
  script_["readyDelayMs"] = ms;
  return *this;
}

void FakeDaemonScript::install(SubprocessOptions& options, const std::filesystem::path& dir,
                               const std::filesystem::path& fake_daemon_path) const {
  const std::filesystem::path script = dir / "fake-daemon-script.json";
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before a process can be started with these options.
  std::ofstream(script) << script_.dump();
  options.env["KESTROVA_DAEMON_PATH"] = fake_daemon_path.string();
  options.env["KESTROVA_FAKE_DAEMON_SCRIPT"] = script.string();
  options.env["KESTROVA_FAKE_DAEMON_LOG"] = (dir / "fake-daemon.log").string();
}

void FakeDaemonScript::install_here(const std::filesystem::path& dir,
                                    const std::filesystem::path& fake_daemon_path) const {
  SubprocessOptions options;
  install(options, dir, fake_daemon_path);
  // install gives its variables real values, so the optional can be dereferenced. The final 1
  // overwrites values left by an earlier call.
  for (const auto& [name, value] : options.env) ::setenv(name.c_str(), value->c_str(), 1);
}

// A log that doesn't exist yet gives an empty list.
std::vector<LoggedRequest> read_fake_daemon_log(const std::filesystem::path& dir) {
  std::vector<LoggedRequest> requests;
  std::ifstream in(dir / "fake-daemon.log");
  for (std::string line; std::getline(in, line);) {
    // A line is nanoseconds, a space, then the request: "1500000 {...}" gives `at` = 1.5 ms. Lines
    // without a space or without a JSON object after it are skipped.
    const auto space = line.find(' ');
    if (space == std::string::npos) continue;
    auto parsed = parse_json(std::string_view(line).substr(space + 1));
    if (!parsed || !parsed->value.is_object()) continue;
    const Json& request = parsed->value;
    requests.push_back(LoggedRequest{
        .at = std::chrono::nanoseconds(std::stoll(line.substr(0, space))),
        .module = request.value("module", ""),
        .method = request.value("method", ""),
        .params = request.contains("params") ? request["params"] : Json(),
    });
  }
  return requests;
}

}  // namespace kestrova::test
