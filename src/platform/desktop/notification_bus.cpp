/*
 * Sends and closes desktop notifications through asynchronous D-Bus calls and listens for the
 * server's closed signal. Each request builds a message, and `when_answered` ties its reply to a
 * watcher object that reports through the caller's callback. The callbacks therefore depend on the
 * calling thread's event loop, except that a missing bus is reported straight away.
 * `NotificationClosedWatch` is separate: it subscribes when constructed and unsubscribes when
 * destroyed.
 */
#include "platform/desktop/notification_bus.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace kestrova::platform {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// The session bus, or why there is none.
std::expected<QDBusConnection, std::string> session_bus() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    QString why = bus.lastError().message();
    return std::unexpected(why.isEmpty() ? std::string("no D-Bus session bus") : why.toStdString());
  }
  return bus;
}

// Runs `on_reply` with the finished call on this thread's event loop.
template <class OnReply>
void when_answered(const QDBusPendingCall& call, OnReply on_reply) {
  // The watcher has no parent and frees itself after the reply. It is also the connection's
  // context object, so the lambda lives as long as it does.
  auto* watcher = new QDBusPendingCallWatcher(call);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [on_reply = std::move(on_reply)](QDBusPendingCallWatcher* finished) mutable {
                     on_reply(*finished);
                     // Deleted later rather than now, because the watcher is still emitting the
                     // signal that called this.
                     finished->deleteLater();
                   });
}

}  // namespace

void send_desktop_notification(const DesktopNotification& notification, NotificationIdCallback done) {
  auto bus = session_bus();
  if (!bus) {
    // Here `done` runs before this function returns, so a caller must be ready for it during the
    // call and must not hold a lock that `done` takes.
    done(std::unexpected(bus.error()));
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
  QVariantMap hints;
  hints.insert(QStringLiteral("suppress-sound"), notification.suppress_sound);
  hints.insert(QStringLiteral("desktop-entry"), QString::fromStdString(notification.desktop_entry));
  // Notify fixes the order and types: application name, replaced id, icon, summary, body, actions,
  // hints, timeout. The icon and actions are empty, and -1 leaves the expiry time to the server.
  call << QString::fromStdString(notification.app_name) << notification.replaces_id << QString()
       << QString::fromStdString(notification.summary) << QString::fromStdString(notification.body)
       << QStringList() << hints << -1;
  when_answered(bus->asyncCall(call), [done = std::move(done)](QDBusPendingCallWatcher& finished) {
    // The typed reply also checks the signature, so an answer that does not hold an unsigned
    // number is reported as an error.
    QDBusPendingReply<std::uint32_t> reply = finished;
    if (reply.isError()) {
      done(std::unexpected(reply.error().message().toStdString()));
    } else {
      done(reply.value());
    }
  });
}

void close_desktop_notification(std::uint32_t id, NotificationDoneCallback done) {
  auto bus = session_bus();
  if (!bus) {
    done(std::unexpected(bus.error()));
    return;
  }
  QDBusMessage call =
      QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("CloseNotification"));
  // Must stay an unsigned 32-bit value: the argument's C++ type sets the D-Bus type that the
  // server matches.
  call << id;
  when_answered(bus->asyncCall(call), [done = std::move(done)](QDBusPendingCallWatcher& finished) {
    QDBusPendingReply<> reply = finished;
    if (reply.isError()) {
      done(std::unexpected(reply.error().message().toStdString()));
    } else {
      done({});
    }
  });
}

NotificationClosedWatch::NotificationClosedWatch(std::function<void(std::uint32_t id)> closed)
    : closed_(std::move(closed)) {
  auto bus = session_bus();
  if (!bus) return;
  // The slot is looked up by its signature text, so this must match the declaration of
  // `on_closed`, as must the text in the destructor. The result decides whether there is anything
  // to disconnect.
  connected_ = bus->connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                            SLOT(on_closed(uint, uint)));
}

NotificationClosedWatch::~NotificationClosedWatch() {
  // After the application has gone there is no bus to leave; QtDBus forgets the receiver as it goes.
  if (!connected_ || QCoreApplication::instance() == nullptr) return;
  if (auto bus = session_bus()) {
    bus->disconnect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                    SLOT(on_closed(uint, uint)));
  }
}

void NotificationClosedWatch::on_closed(uint id, uint) {
  // The signal reports every notification's closing, not just ours; the receiver of the id must
  // tell them apart. The reason is dropped.
  if (closed_) closed_(id);
}

}  // namespace kestrova::platform
