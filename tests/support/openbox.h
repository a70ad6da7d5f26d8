#pragma once
// The openbox window manager on a test's private X server: a real EWMH manager for tests of window
// lists, stacking, desktops and dialogs. Ended by its own PID.

#include <filesystem>
#include <optional>

#include "support/subprocess.h"
#include "support/xvfb_server.h"

namespace kestrova::test {

class Openbox {
 public:
  // Starts openbox with `desktops` virtual desktops and waits until it manages the display.
  explicit Openbox(const XvfbServer& x, int desktops = 2);
  ~Openbox();  // SIGTERM, then waits; removes its configuration
  Openbox(const Openbox&) = delete;
  Openbox& operator=(const Openbox&) = delete;

  [[nodiscard]] bool ok() const { return ok_; }

 private:
  std::filesystem::path dir_;  // openbox's configuration file
  std::optional<Subprocess> process_;
  bool ok_ = false;
};

}  // namespace kestrova::test
