#pragma once
// A private D-Bus session bus for one test: its own dbus-daemon listening in a fresh temporary directory,
// with no service files (nothing gets activated). Stopped by its PID when the object goes away.

#include <memory>
#include <string>

#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace kestrova::test {

class SessionBus {
 public:
  SessionBus();
  [[nodiscard]] bool running() const { return !address_.empty(); }
  // The address to put in DBUS_SESSION_BUS_ADDRESS.
  [[nodiscard]] const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  std::unique_ptr<Subprocess> daemon_;
  std::string address_;
};

}  // namespace kestrova::test
