#pragma once
// A real notification server for one test: dunst on a private session bus under the test's X server, with
// a rule that writes down every notification it shows, so a test reads what the desktop really got.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/session_bus.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace kestrova::test {

struct ShownNotice {
  std::string app;
  std::string summary;
  std::string body;  // as sent, markup escapes included
  std::string id;    // the server's: a notice that replaced another shows again under its id
};

// Whether notices leave by themselves after the server's usual time, or stay until closed.
enum class NoticeExpiry : bool { Default, Never };

class NotificationServer {
 public:
  explicit NotificationServer(const XvfbServer& x, NoticeExpiry expiry = NoticeExpiry::Default);
  [[nodiscard]] bool ok() const { return ready_; }
  // The value for DBUS_SESSION_BUS_ADDRESS.
  [[nodiscard]] const std::string& bus_address() const { return bus_.address(); }
  [[nodiscard]] std::string log() { return dunst_ ? dunst_->stderr_text() : ""; }
  // Every notification shown so far, oldest first.
  [[nodiscard]] std::vector<ShownNotice> shown() const;
  // The first notification titled `summary` within `limit`.
  [[nodiscard]] std::optional<ShownNotice> wait_for(std::string_view summary,
                                                    std::chrono::milliseconds limit);

 private:
  TempDir dir_;
  SessionBus bus_;
  std::unique_ptr<Subprocess> dunst_;
  bool ready_ = false;
};

}  // namespace kestrova::test
