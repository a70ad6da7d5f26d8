/*
 * Sends requests to the recorder daemon and sorts the JSON lines it writes by one mark: a line
 * with an `id` is an answer, a line without one is an event. Each line read here adds a name to
 * one running log in arrival order, and events are also kept whole, so a test can check order and
 * content afterwards. Nothing is cleared between calls, so an event met while waiting for an
 * answer still counts later. Two free helpers turn an answer into comparable text and load a JSON
 * file.
 */
#pragma once
// What the tests of the real recorder share: reading the daemon's answers and events in order, and the
// files it leaves.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "daemon/x_session.h"
#include "support/small_files.h"

namespace kestrova::test {

using namespace std::chrono_literals;

// Reads the daemon's lines until the answer to `id`, keeping the events seen on the way.
struct Lines {
  explicit Lines(XSession& s) : s(s) {}
  Json call(const std::string& method, const Json& params = nullptr, std::chrono::milliseconds limit = 30s) {
    std::string id = "q" + std::to_string(++next);
    s.send(id, "screen-recorder", method, params);
    return answer(id, limit);
  }
  Json answer(const std::string& id, std::chrono::milliseconds limit = 30s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The limit covers the whole wait, not one line: each read gets only the time still left,
    // however many events come first.
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = s.daemon().read_line(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
      if (!line) break;
      Json j = Json::parse(*line);
      order.push_back(j.contains("id") ? "answer " + j["id"].get<std::string>()
                                       : j["event"].get<std::string>());
      if (!j.contains("id")) {
        events.push_back(j);
        continue;
      }
      // An answer to another id is noted in `order` and then dropped, so asking for it later finds
      // nothing.
      if (j["id"] == id) return j;
    }
    return Json{{"timeout", id}};
  }
  // Events that arrive within `wait`.
  void drain(std::chrono::milliseconds wait) {
    // The wait starts afresh with each line, so this returns once the daemon has been silent that
    // long.
    while (auto line = s.daemon().read_line(wait)) {
      Json j = Json::parse(*line);
      order.push_back(j.contains("id") ? "answer " + j["id"].get<std::string>()
                                       : j["event"].get<std::string>());
      if (!j.contains("id")) events.push_back(j);
    }
  }
  // Reads until the event `name` comes (true) or `limit` passes (false).
  bool wait_event(const std::string& name, std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Events kept by earlier calls count too, so this may return without reading.
    while (count_events(name) == 0) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= 0ms) return false;
      auto line = s.daemon().read_line(std::chrono::duration_cast<std::chrono::milliseconds>(left));
      if (!line) return false;
      Json j = Json::parse(*line);
      order.push_back(j.contains("id") ? "answer " + j["id"].get<std::string>()
                                       : j["event"].get<std::string>());
      if (!j.contains("id")) events.push_back(j);
    }
    return true;
  }
  int count_events(const std::string& name) const {
    int n = 0;
    for (const auto& e : events) n += e["event"] == name;
    return n;
  }
  XSession& s;
  int next = 0;
  std::vector<Json> events;
  std::vector<std::string> order;
};

inline std::string error_of(const Json& r) {
  if (!r.contains("error")) return "(success)";
  return r["error"]["code"].get<std::string>() + " " + r["error"]["message"].get<std::string>();
}

inline Json read_json(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

}  // namespace kestrova::test
