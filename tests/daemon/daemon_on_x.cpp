/*
 * Runs the daemon as a child process on a private X server and exchanges JSON lines with it over
 * pipes. Every line after the start-up announcement goes through one reader, which sorts it into a
 * kept event, the answer being waited for, or an answer kept for a later wait, so answers can be
 * collected in any order. An event is stamped when a wait or drain takes its line, so its time is
 * only close if the test is reading then. Window and pixel queries bypass the daemon and ask the X
 * server through command-line tools. Check ok() first: after an early stop there is no daemon to
 * talk to.
 */
#include "daemon/daemon_on_x.h"

#include <cstdio>
#include <regex>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace kestrova::test {

DaemonOnX::DaemonOnX(int width, int height, int dpi, const std::string& daemon,
                     const std::map<std::string, std::string>& env)
    : x_(width, height) {
  if (!x_.ok()) return;
  if (dpi > 0) {
    Subprocess xrdb({find_program("xrdb"), "-merge"}, SubprocessOptions{x_.env(), true});
    xrdb.write(fmt::format("Xft.dpi: {}\n", dpi));
    // xrdb reads resources until its input ends, so the wait below needs the pipe closed first.
    xrdb.close_stdin();
    if (xrdb.wait() != 0) return;
  }
  // No session bus, so libdbus does not fork to autolaunch one (see XSession).
  SubprocessOptions options{x_.env(), true};
  options.env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
  // Copied last, so a caller's entry wins over the display settings and the bus address.
  for (const auto& [key, value] : env) options.env[key] = value;
  daemon_ = std::make_unique<Subprocess>(
      std::vector<std::string>{daemon.empty() ? std::string(KESTROVA_BINARY) : daemon, "--daemon"}, options);
  auto line = daemon_->read_line(std::chrono::seconds(20));
  ok_ = line && line->find("system:ready") != std::string::npos;
}

DaemonOnX::~DaemonOnX() {
  if (!daemon_) return;
  // End of input tells the daemon to finish; the wait comes before its diagnostics are printed.
  daemon_->close_stdin();
  daemon_->wait(std::chrono::seconds(10));
  // The daemon's diagnostics explain most failures.
  if (::testing::Test::HasFailure())
    std::fprintf(stderr, "daemon stderr:\n%s\n", daemon_->stderr_text().c_str());
}

// Takes at most one line. An answer nobody is waiting for is kept by id; a line with neither event
// nor id is dropped.
void DaemonOnX::read_one(std::chrono::milliseconds limit, const std::string& want_id, Json* answer) {
  auto line = daemon_->read_line(limit);
  if (!line) return;
  Json j = Json::parse(*line);
  if (j.contains("event")) {
    events_.push_back(
        {j["event"].get<std::string>(), std::chrono::steady_clock::now(), j.value("data", Json())});
  } else if (answer && j.value("id", "") == want_id) {
    *answer = std::move(j);
  } else if (j.contains("id")) {
    const std::string id = j["id"].get<std::string>();  // before the move below empties j
    answers_[id] = std::move(j);
  }
}

std::string DaemonOnX::send(const std::string& module, const std::string& method, const Json& params) {
  const std::string id = fmt::format("r{}", ++next_id_);
  Json request{{"id", id}, {"module", module}, {"method", method}};
  // Null leaves the key out of the request instead of sending "params": null.
  if (!params.is_null()) request["params"] = params;
  daemon_->write(request.dump() + "\n");
  return id;
}

Json DaemonOnX::call(const std::string& module, const std::string& method, const Json& params) {
  return answer(send(module, method, params));
}

Json DaemonOnX::answer(const std::string& id) {
  // After sending r1 and r2, waiting for r2 may read r1's answer first; it is then found here
  // without reading. Each answer is handed out once.
  if (auto kept = answers_.find(id); kept != answers_.end()) {
    Json j = std::move(kept->second);
    answers_.erase(kept);
    return j;
  }
  Json answer;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       answer.is_null() && std::chrono::steady_clock::now() < deadline;) {
    read_one(std::chrono::milliseconds(200), id, &answer);
  }
  return answer;
}

bool DaemonOnX::wait_event(const std::string& name, std::size_t count, std::chrono::milliseconds limit) {
  // Counts events since the start, not since this call: to wait for a new one, pass the present
  // number plus one.
  for (auto deadline = std::chrono::steady_clock::now() + limit;
       events(name).size() < count && std::chrono::steady_clock::now() < deadline;) {
    read_one(std::chrono::milliseconds(100), "", nullptr);
  }
  return events(name).size() >= count;
}

void DaemonOnX::drain(std::chrono::milliseconds span) {
  for (auto deadline = std::chrono::steady_clock::now() + span;
       std::chrono::steady_clock::now() < deadline;) {
    read_one(std::chrono::milliseconds(50), "", nullptr);
  }
}

std::vector<TimedEvent> DaemonOnX::events(const std::string& name) const {
  std::vector<TimedEvent> out;
  for (const TimedEvent& e : events_)
    if (e.name == name) out.push_back(e);
  return out;
}

std::vector<ListedWindow> DaemonOnX::windows_named(const std::string& name, bool all) {
  std::vector<ListedWindow> out;
  CommandResult tree = run_command({"xwininfo", "-root", "-children"}, x_.env());
  // 0x400001 "Kestrova timer capture": ("KestrovaTimerControl" "KestrovaTimerControl")  140x52+100+100
  // +100+100 (xev sets no class: "()")
  static const std::regex line(
      R"re(\s*(0x[0-9a-f]+) "([^"]*)": \((?:"([^"]*)" "[^"]*")?\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+))re");
  std::istringstream lines(tree.out);
  for (std::string text; std::getline(lines, text);) {
    std::smatch m;
    if (!std::regex_match(text, m, line) || m[2] != name) continue;
    // Groups 4 and 5 are the size, 6 and 7 the absolute position: the sample gives 140x52 at 100,
    // 100.
    ListedWindow w{m[1], m[2], m[3], std::stoi(m[6]), std::stoi(m[7]), std::stoi(m[4]), std::stoi(m[5])};
    if (!all && run_command({"xwininfo", "-id", w.id}, x_.env()).out.find("IsViewable") == std::string::npos)
      continue;
    out.push_back(std::move(w));
  }
  return out;
}

std::string DaemonOnX::pixel(int x, int y) {
  CommandResult r = run_command(
      {"import", "-window", "root", "-crop", fmt::format("1x1+{}+{}", x, y), "-depth", "8", "txt:-"},
      x_.env());
  std::smatch m;
  static const std::regex hex("#[0-9A-F]{6}");
  // The "?" keeps a failed read from equalling a colour and carries the tool's error into the
  // failure message.
  return std::regex_search(r.out, m, hex) ? m.str() : "?" + r.err;
}

bool DaemonOnX::pixel_becomes(int x, int y, const std::string& want, std::chrono::milliseconds limit) {
  for (auto deadline = std::chrono::steady_clock::now() + limit;;
       std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
    // Read before the deadline is checked, so even a zero limit looks once.
    const std::string got = pixel(x, y);
    if (got == want) return true;
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << fmt::format("pixel ({}, {}) is {}, not {}", x, y, got, want);
      return false;
    }
  }
}

int DaemonOnX::run(std::vector<std::string> argv) {
  return run_command(std::move(argv), x_.env()).exit_code;
}

}  // namespace kestrova::test
