#pragma once
// The real daemon on a private Xvfb, for the daemon's own windows: requests by id, events kept with the
// time they arrived, and the server's view of the windows (xwininfo) and pixels (ImageMagick).

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "support/subprocess.h"
#include "support/xvfb_server.h"

namespace kestrova::test {

struct TimedEvent {
  std::string name;
  std::chrono::steady_clock::time_point at;
  Json data;
};

// One top-level window as xwininfo lists it.
struct ListedWindow {
  std::string id;
  std::string name;
  std::string wm_class;
  int x = 0, y = 0, width = 0, height = 0;
};

class DaemonOnX {
 public:
  // `dpi`: set as Xft.dpi in the X resources before the daemon starts (0 leaves them alone). `daemon`:
  // the program to run with --daemon (empty: the product) and `env` added to its environment.
  explicit DaemonOnX(int width = 640, int height = 480, int dpi = 0, const std::string& daemon = "",
                     const std::map<std::string, std::string>& env = {});
  ~DaemonOnX();

  [[nodiscard]] bool ok() const { return ok_; }
  XvfbServer& x() { return x_; }

  // Sends a request and waits for its answer; events read meanwhile are kept.
  Json call(const std::string& module, const std::string& method, const Json& params = nullptr);
  // Sends a request without waiting; its id.
  std::string send(const std::string& module, const std::string& method, const Json& params = nullptr);
  // Waits up to 20 s for the answer to `id` (null on timeout); answers to other ids read meanwhile are
  // kept for their own wait.
  Json answer(const std::string& id);
  // Waits until `name` has arrived `count` times in all (false on timeout).
  bool wait_event(const std::string& name, std::size_t count = 1,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Reads whatever arrives for `span`.
  void drain(std::chrono::milliseconds span);
  [[nodiscard]] std::vector<TimedEvent> events(const std::string& name) const;

  // Top-level windows whose name is `name` (mapped ones only unless `all`).
  std::vector<ListedWindow> windows_named(const std::string& name, bool all = false);
  // "#RRGGBB" of the screen pixel.
  std::string pixel(int x, int y);
  // Polls until the pixel is `want` (windows are painted after their answer); false on timeout.
  bool pixel_becomes(int x, int y, const std::string& want,
                     std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Runs a program on this display.
  int run(std::vector<std::string> argv);

 private:
  void read_one(std::chrono::milliseconds limit, const std::string& want_id, Json* answer);

  XvfbServer x_;
  std::unique_ptr<Subprocess> daemon_;
  std::vector<TimedEvent> events_;
  std::map<std::string, Json> answers_;  // read while waiting for another id
  int next_id_ = 0;
  bool ok_ = false;
};

}  // namespace kestrova::test
