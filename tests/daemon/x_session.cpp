/*
 * Runs the real daemon as a child process on a private X server, next to a child that shows a
 * known pattern, and lets tests talk to the daemon in lines of JSON. The constructor starts
 * server, pattern program and daemon in that order and returns at the first step that fails,
 * leaving `ok_` false, so callers check ok() before using either child. Each request is written as
 * one line; answers are matched by id, and those for another id wait in `pending_`. The free
 * functions decode image files with ImageMagick's command-line tools and compare them with the
 * pattern.
 */
#include "daemon/x_session.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "support/pattern.h"

namespace kestrova::test {

XSession::XSession(int width, int height, const std::vector<MonitorSpec>& monitors,
                   const std::map<std::string, std::optional<std::string>>& env)
    : x_(width, height) {
  std::string templ = (std::filesystem::temp_directory_path() / "kestrova-capture-XXXXXX").string();
  // mkdtemp rewrites the X's in place, so `templ` is a real folder only after success. On failure
  // `dir_` stays empty, which stops the setup below and keeps the destructor from removing
  // anything.
  if (::mkdtemp(templ.data())) dir_ = templ;
  if (!x_.ok() || dir_.empty()) return;
  if (!monitors.empty() && !x_.set_monitors(monitors)) return;
  SubprocessOptions options;
  options.env = x_.env();
  pattern_ = std::make_unique<Subprocess>(std::vector<std::string>{KESTROVA_PATTERN_WINDOW}, options);
  auto ready = pattern_->read_line(std::chrono::seconds(20));
  if (!ready || ready->rfind("ready ", 0) != 0) return;
  // The prefix "ready " is six characters long, so "ready 4194305" yields window 4194305.
  pattern_window_ = static_cast<std::uint32_t>(std::stoul(ready->substr(6)));
  // No session bus: without an address libdbus forks to autolaunch one, and a child forked from this
  // threaded, sanitized process can hang for ever in the allocator, taking the daemon's Qt with it.
  options.env["DBUS_SESSION_BUS_ADDRESS"] = "disabled:";
  // Applied last, so a test's value wins over both the server's environment and the bus address
  // set above. The pattern program is already running and does not get these.
  for (const auto& [name, value] : env) options.env[name] = value;
#ifdef KESTROVA_SESSION_DAEMON
  const char* daemon = KESTROVA_SESSION_DAEMON;  // a test build of the daemon
#else
  const char* daemon = KESTROVA_BINARY;
#endif
  daemon_ = std::make_unique<Subprocess>(std::vector<std::string>{daemon, "--daemon"}, options);
  auto line = daemon_->read_line(std::chrono::seconds(20));
  ok_ = line && line->find("system:ready") != std::string::npos;
}

// The children may be null after an early return. They end before the folder is removed, so
// neither is still using it, and `x_`, the first member declared, is destroyed last, after both
// its clients.
XSession::~XSession() {
  if (daemon_) {
    daemon_->close_stdin();
    daemon_->wait(std::chrono::seconds(10));
  }
  if (pattern_) {
    pattern_->close_stdin();
    pattern_->wait(std::chrono::seconds(10));
  }
  daemon_.reset();
  pattern_.reset();
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

std::string XSession::daemon_stderr() {
  return daemon_->stderr_text();
}

void XSession::send(const std::string& id, const std::string& module, const std::string& method,
                    const Json& params) {
  Json request{{"id", id}, {"module", module}, {"method", method}};
  // Null params leave the key out of the request instead of sending a JSON null.
  if (!params.is_null()) request["params"] = params;
  daemon_->write(request.dump() + "\n");
}

// Parked answers come first, because an earlier wait may already have read this one. When time
// runs out or no line arrives, the result is an object with "timeout" and no "id", so callers must
// not assume that an answer came.
Json XSession::read_response(const std::string& id, std::chrono::milliseconds limit) {
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if ((*it)["id"] == id) {
      Json r = std::move(*it);
      pending_.erase(it);
      return r;
    }
  }
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // The remaining time is worked out anew for each line, so a steady stream of events cannot
    // stretch the wait beyond `limit`.
    auto line = daemon_->read_line(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    if (!line) break;
    Json j = Json::parse(*line);
    if (!j.contains("id")) continue;  // an event
    if (j["id"] == id) return j;
    pending_.push_back(std::move(j));
  }
  // What the daemon printed says why it went quiet (a crash, an abort).
  return Json{{"timeout", id}, {"daemonStderr", daemon_->stderr_text()}};
}

Json XSession::call(const std::string& module, const std::string& method, const Json& params,
                    std::chrono::milliseconds limit) {
  // Ids run "r1", "r2" and so on. A test that calls send() itself needs ids of another form, or
  // two answers could match one id.
  std::string id = "r" + std::to_string(++next_id_);
  send(id, module, method, params);
  return read_response(id, limit);
}

bool XSession::switch_pattern() {
  pattern_->write("next\n");
  auto line = pattern_->read_line(std::chrono::seconds(20));
  return line == "switched";
}

int XSession::count_windows_named(const std::string& text) {
  auto r = run_command({"xwininfo", "-root", "-children"}, x_.env());
  int n = 0;
  std::stringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(text) != std::string::npos) ++n;
  }
  return n;
}

std::optional<DecodedImage> decode_image(const std::string& path) {
  auto size = run_command({"identify", "-format", "%w %h", path});
  DecodedImage image;
  if (size.exit_code != 0 || std::sscanf(size.out.c_str(), "%d %d", &image.width, &image.height) != 2) {
    return std::nullopt;
  }
  auto pixels = run_command({"convert", path, "-depth", "8", "rgba:-"});
  if (pixels.exit_code != 0) return std::nullopt;
  image.rgba.assign(pixels.out.begin(), pixels.out.end());
  // Four bytes per pixel: a 64 x 48 image must give exactly 12288. Any other size is refused,
  // since at() indexes without a bounds check.
  if (image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4) return std::nullopt;
  return image;
}

std::string compare_with_pattern(const DecodedImage& image, int variant, int origin_x, int origin_y, int x0,
                                 int x1) {
  // Columns run from `x0` up to but not including `x1`; the default -1 on an image 64 wide becomes
  // 64.
  if (x1 < 0) x1 = image.width;
  for (int y = 0; y < image.height; ++y) {
    for (int x = x0; x < x1; ++x) {
      auto want = pattern_rgb(variant, origin_x + x, origin_y + y);
      const std::uint8_t* got = image.at(x, y);
      // The pattern has no alpha, so opacity is checked separately: right colours with alpha 254
      // still count as a mismatch.
      if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2] || got[3] != 255) {
        return fmt::format("pixel ({}, {}) is {} {} {} {}, pattern {} {} {}", x, y, got[0], got[1], got[2],
                           got[3], want[0], want[1], want[2]);
      }
    }
  }
  return "";
}

std::string file_pattern_mismatch(const std::string& path, int variant, int origin_x, int origin_y) {
  auto image = decode_image(path);
  if (!image) return "cannot decode " + path;
  return compare_with_pattern(*image, variant, origin_x, origin_y);
}

Json area_params(int x, int y, int w, int h, const std::string& path, bool cached) {
  return Json{{"x", x}, {"y", y}, {"width", w}, {"height", h}, {"path", path}, {"cached", cached}};
}

std::string read_file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace kestrova::test
