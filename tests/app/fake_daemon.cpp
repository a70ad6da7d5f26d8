// A stand-in daemon for the client tests, started through KESTROVA_DAEMON_PATH. Its behaviour comes from
// the environment it inherits:
//   KESTROVA_FAKE_DAEMON_MODE   "serve" (default), "crash-at-start" (exits at once), "never-ready"
//                               (announces itself with "fake:started" but never with "system:ready")
//   KESTROVA_FAKE_TRANSCRIPT    file that gets every received line, before it is answered
//   KESTROVA_FAKE_DAEMON_LOG    file that gets "{steady-clock ns} {line}" for every received line
//   KESTROVA_FAKE_DAEMON_SCRIPT JSON file scripting the daemon (tests/support/fake_daemon.h writes it):
//     {"readyDelayMs": N,                       before "system:ready"
//      "events": [{"event": e, "data": d, "afterMs": N}],          after "system:ready"
//      "methods": {"module.method" | "module.*" | "*":
//                  {"latencyMs": N, "result": r | "error": {"code": c, "message": m} | "noAnswer": true,
//                   "latencyMaxMs": N (each answer waits a random time from latencyMs to this),
//                   "exclusive": group (a request that arrives while another of its group waits for
//                   its answer is logged as {"module":"fake","method":"overlap","params":{"group":g}}),
//                   "exitCode": N (ends the daemon instead of answering),
//                   "events": [{"event": e, "data": d, "afterMs": N}]}}}          events after the answer
//     A scripted method wins over the built-in answers below; each answer waits on its own thread, so
//     a slow method never holds up the next request.
// Serving, it first writes {"event":"fake:started","data":{"pid":N}}, then "system:ready", and answers:
//   system quit                 success, then exits 0
//   fake raw {line}             writes `line` as it is, with every "$ID" replaced by the request id
//   fake late {ms}              sleeps, then answers {"late":true}
//   fake hold {crashAt}         no answer; exits 1 when this is the crashAt-th hold
//   fake crash                  exits 1 at once
//   fake set-reply {line}       later requests of other modules are answered with `line` (as raw)
//   anything else               success with {"echo": params}

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "common/json/json.h"

namespace {

using kestrova::Json;

std::mutex& out_lock() {
  static auto* lock = new std::mutex;  // never destroyed: answer threads may still write at exit
  return *lock;
}

void write_out(std::string_view text) {
  std::lock_guard guard(out_lock());
  while (!text.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n <= 0) std::_Exit(3);
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void write_json_line(const Json& value) {
  write_out(value.dump() + "\n");
}

std::string with_id(std::string line, const std::string& id) {
  for (auto at = line.find("$ID"); at != std::string::npos; at = line.find("$ID", at + id.size())) {
    line.replace(at, 3, id);
  }
  return line;
}

void record(int transcript, const std::string& line) {
  if (transcript < 0) return;
  std::string text = line + "\n";
  (void)!::write(transcript, text.data(), text.size());
}

void log_request(int log, const std::string& line) {
  if (log < 0) return;
  const auto now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count();
  record(log, std::to_string(now) + " " + line);
}

Json read_script() {
  const char* path = std::getenv("KESTROVA_FAKE_DAEMON_SCRIPT");
  if (!path || !*path) return Json::object();
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = kestrova::parse_json(text.str());
  if (!parsed || !parsed->value.is_object()) {
    std::cerr << "fake daemon: unreadable script " << path << "\n";
    std::_Exit(4);
  }
  return parsed->value;
}

void sleep_ms(const Json& value) {
  // The scripted delays are this stand-in's behaviour: a daemon that takes its time.
  if (value.is_number()) std::this_thread::sleep_for(std::chrono::milliseconds(value.get<int>()));
}

// Each event after its own delay, counted from now, in the order given.
void send_events(const Json& events) {
  if (!events.is_array()) return;
  const auto start = std::chrono::steady_clock::now();
  for (const Json& event : events) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(event.value("afterMs", 0)));
    Json line{{"event", event.value("event", "")}};
    if (event.contains("data")) line["data"] = event["data"];
    write_json_line(line);
  }
}

const Json* scripted_method(const Json& script, const std::string& module, const std::string& method) {
  if (!script.contains("methods")) return nullptr;
  const Json& methods = script["methods"];
  for (const std::string& key : {module + "." + method, module + ".*", std::string("*")}) {
    if (methods.contains(key)) return &methods[key];
  }
  return nullptr;
}

int request_log_fd = -1;

// Requests of each "exclusive" group waiting for their answer.
std::mutex& groups_lock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::map<std::string, int>& groups_in_flight() {
  static auto* groups = new std::map<std::string, int>;
  return *groups;
}

void enter_group(const Json& behaviour) {
  if (!behaviour.contains("exclusive")) return;
  const std::string group = behaviour["exclusive"].get<std::string>();
  std::lock_guard guard(groups_lock());
  if (groups_in_flight()[group]++ > 0) {
    log_request(request_log_fd,
                Json{{"module", "fake"}, {"method", "overlap"}, {"params", {{"group", group}}}}.dump());
  }
}

void leave_group(const Json& behaviour) {
  if (!behaviour.contains("exclusive")) return;
  std::lock_guard guard(groups_lock());
  --groups_in_flight()[behaviour["exclusive"].get<std::string>()];
}

int scripted_latency_ms(const Json& behaviour) {
  const int low = behaviour.value("latencyMs", 0);
  const int high = behaviour.value("latencyMaxMs", low);
  if (high <= low) return low;
  static std::mutex lock;
  static std::minstd_rand random(static_cast<unsigned>(::getpid()));
  std::lock_guard guard(lock);
  return std::uniform_int_distribution<int>(low, high)(random);
}

void answer_scripted(const Json& behaviour, const std::string& id) {
  std::this_thread::sleep_for(std::chrono::milliseconds(scripted_latency_ms(behaviour)));
  leave_group(behaviour);
  if (behaviour.contains("exitCode")) std::_Exit(behaviour["exitCode"].get<int>());
  if (!behaviour.value("noAnswer", false)) {
    if (behaviour.contains("error")) {
      write_json_line(Json{{"id", id}, {"success", false}, {"error", behaviour["error"]}});
    } else {
      write_json_line(Json{{"id", id}, {"success", true}, {"result", behaviour.value("result", Json())}});
    }
  }
  send_events(behaviour.value("events", Json()));
}

}  // namespace

int main() {
  const char* mode_env = std::getenv("KESTROVA_FAKE_DAEMON_MODE");
  const std::string mode = mode_env ? mode_env : "serve";
  if (mode == "crash-at-start") return 1;

  int transcript = -1;
  if (const char* path = std::getenv("KESTROVA_FAKE_TRANSCRIPT")) {
    transcript = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }

  int request_log = -1;
  if (const char* path = std::getenv("KESTROVA_FAKE_DAEMON_LOG")) {
    request_log = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }
  request_log_fd = request_log;
  const Json script = read_script();

  write_json_line(Json{{"event", "fake:started"}, {"data", {{"pid", ::getpid()}}}});
  if (mode == "never-ready") {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));  // never ready, by design
  }
  sleep_ms(script.value("readyDelayMs", Json()));
  write_json_line(Json{{"event", "system:ready"}, {"data", {{"pid", ::getpid()}}}});
  if (script.contains("events")) std::thread(send_events, script["events"]).detach();

  std::string canned;
  int holds = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    record(transcript, line);
    log_request(request_log, line);
    auto parsed = kestrova::parse_json(line);
    if (!parsed || !parsed->value.is_object()) continue;
    const Json& request = parsed->value;
    const std::string id = request.value("id", "");
    const std::string module = request.value("module", "");
    const std::string method = request.value("method", "");
    const Json params = request.contains("params") ? request["params"] : Json();
    auto param = [&](const char* key, Json fallback) {
      return params.is_object() ? params.value(key, fallback) : fallback;
    };

    if (module == "system" && method == "quit") {
      write_json_line(Json{{"id", id}, {"success", true}, {"result", {{"status", "exiting"}}}});
      std::_Exit(0);  // answer threads may still sleep
    }
    if (const Json* behaviour = scripted_method(script, module, method)) {
      enter_group(*behaviour);
      std::thread(answer_scripted, *behaviour, id).detach();
      continue;
    }
    if (module != "fake") {
      if (!canned.empty()) {
        write_out(with_id(canned, id));
      } else {
        write_json_line(Json{{"id", id}, {"success", true}, {"result", {{"echo", params}}}});
      }
      continue;
    }
    if (method == "raw") {
      write_out(with_id(param("line", "").get<std::string>(), id));
    } else if (method == "late") {
      std::this_thread::sleep_for(std::chrono::milliseconds(param("ms", 0).get<int>()));  // a late answer
      write_json_line(Json{{"id", id}, {"success", true}, {"result", {{"late", true}}}});
    } else if (method == "hold") {
      if (++holds == param("crashAt", 0).get<int>()) return 1;
    } else if (method == "crash") {
      return 1;
    } else if (method == "set-reply") {
      canned = param("line", "").get<std::string>();
      write_json_line(Json{{"id", id}, {"success", true}, {"result", nullptr}});
    } else {
      write_json_line(Json{{"id", id}, {"success", true}, {"result", {{"echo", params}}}});
    }
  }
  std::_Exit(0);
}
