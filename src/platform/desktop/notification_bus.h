#pragma once
// The desktop's notification server (org.freedesktop.Notifications on the session bus): our stand-in
// for the system's toast notifications. Calls are asynchronous; their answers arrive on the calling
// thread's Qt event loop, so a server that hangs never holds up the caller.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include <QObject>

namespace kestrova::platform {

struct DesktopNotification {
  std::string app_name;
  std::string summary;
  std::string body;            // the server may read markup: escape it first
  std::string desktop_entry;   // hint "desktop-entry"
  bool suppress_sound = true;  // hint "suppress-sound"
  std::uint32_t replaces_id = 0;  // the server's id of a notice this one takes the place of; 0 none
};

using NotificationIdCallback = std::function<void(std::expected<std::uint32_t, std::string>)>;
using NotificationDoneCallback = std::function<void(std::expected<void, std::string>)>;

// A thread that runs a Qt event loop (the main thread). `done` runs there with the server's id for
// the notification, or the error text (no session bus, no server, a refused call).
void send_desktop_notification(const DesktopNotification& notification, NotificationIdCallback done);

// Same thread rules: asks the server to close notification `id`.
void close_desktop_notification(std::uint32_t id, NotificationDoneCallback done);

// Hears the server's NotificationClosed signal (expired, dismissed by the user, closed by a call) on the
// thread that made it, which runs a Qt event loop, from when it is made until it goes. Without a session bus
// it hears nothing.
class NotificationClosedWatch : public QObject {
  Q_OBJECT
 public:
  explicit NotificationClosedWatch(std::function<void(std::uint32_t id)> closed);
  ~NotificationClosedWatch() override;
  NotificationClosedWatch(const NotificationClosedWatch&) = delete;
  NotificationClosedWatch& operator=(const NotificationClosedWatch&) = delete;

 private Q_SLOTS:
  void on_closed(uint id, uint reason);

 private:
  std::function<void(std::uint32_t)> closed_;
  bool connected_ = false;
};

}  // namespace kestrova::platform
