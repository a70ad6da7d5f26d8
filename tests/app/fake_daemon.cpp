// A stand-in daemon for the client tests, started through KESTROVA_DAEMON_PATH. Its behaviour comes from
// the environment it inherits:
//   KESTROVA_FAKE_DAEMON_MODE   "serve" (default), "crash-at-start" (exits at once), "never-ready"
//                               (announces itself with "fake:started" but never with "system:ready")
//   KESTROVA_FAKE_TRANSCRIPT    file that gets every received line, before it is answered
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
#include <iostream>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "common/json/json.h"

namespace {

using kestrova::Json;

void write_out(std::string_view text) {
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

}  // namespace

int main() {
  const char* mode_env = std::getenv("KESTROVA_FAKE_DAEMON_MODE");
  const std::string mode = mode_env ? mode_env : "serve";
  if (mode == "crash-at-start") return 1;

  int transcript = -1;
  if (const char* path = std::getenv("KESTROVA_FAKE_TRANSCRIPT")) {
    transcript = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  }

  write_json_line(Json{{"event", "fake:started"}, {"data", {{"pid", ::getpid()}}}});
  if (mode == "never-ready") {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  write_json_line(Json{{"event", "system:ready"}, {"data", {{"pid", ::getpid()}}}});

  std::string canned;
  int holds = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    record(transcript, line);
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
      return 0;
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
      std::this_thread::sleep_for(std::chrono::milliseconds(param("ms", 0).get<int>()));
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
  return 0;
}
