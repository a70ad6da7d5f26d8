/*
 * Reads appearance settings from the desktop portal and watches them for changes over the session
 * bus. A read is a blocking call that tries two portal methods in turn. A watch subscribes a
 * receiver object, then runs a local event loop on the calling thread; the signal reaches the
 * receiver there, which passes the key to the callback. `AppearanceWatchStop` and
 * `AppearanceWatchLoop` share a mutex-guarded loop pointer, through which another thread can end
 * the watch.
 */
#include "platform/desktop/appearance_portal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QEventLoop>
#include <QMetaObject>

#include <fmt/format.h>

namespace kestrova::platform {
namespace {

constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.Settings";

// Read() of portal version 1 wraps the value in a second variant.
QVariant unwrap(QVariant value) {
  // The exact type is checked as well as convertibility, so only a real wrapper is opened; the
  // loop removes however many layers there are.
  while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
    value = value.value<QDBusVariant>().variant();
  }
  return value;
}

}  // namespace

std::expected<std::uint32_t, std::string> read_appearance_setting(std::string_view key, int timeout_ms) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return std::unexpected("no session bus");
  std::string last_error;
  // ReadOne is missing from older portals, so a failed call falls through to Read. The error
  // returned at the end is that of the last attempt.
  for (const char* method : {"ReadOne", "Read"}) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    call << QString::fromUtf8(kAppearanceNamespace.data(),
                              static_cast<qsizetype>(kAppearanceNamespace.size()))
         << QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
    QDBusMessage reply = bus.call(call, QDBus::Block, timeout_ms);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      last_error = reply.errorMessage().toStdString();
      continue;
    }
    QVariant value = unwrap(reply.arguments().first());
    // An answer of the wrong type ends the read at once, because the portal did respond and the
    // other method would name the same setting.
    if (value.userType() != QMetaType::UInt) {
      return std::unexpected(
          fmt::format("{} is a {}, not a number", key, value.typeName() ? value.typeName() : "?"));
    }
    return value.toUInt();
  }
  return std::unexpected(last_error);
}

void AppearanceWatchStop::request_stop() {
  std::lock_guard lock(mutex_);
  // Nothing resets this flag, so a later watch given the same handle ends as soon as its loop
  // starts.
  stopped_ = true;
  // The quit is queued so that it runs on the loop's own thread, and so that it still counts if
  // exec() has not begun; a direct quit() before exec() would be lost. Holding the mutex keeps the
  // loop from going away meanwhile.
  if (loop_ != nullptr) QMetaObject::invokeMethod(loop_, "quit", Qt::QueuedConnection);
}

bool AppearanceWatchStop::stop_requested() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

// Publishes the running loop to the stop handle for as long as it runs.
class AppearanceWatchLoop {
 public:
  AppearanceWatchLoop(AppearanceWatchStop& stop, QEventLoop& loop) : stop_(stop) {
    std::lock_guard lock(stop_.mutex_);
    stop_.loop_ = &loop;
    // Covers a stop requested before the loop was published, when `request_stop` found no loop to
    // quit.
    if (stop_.stopped_) QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  }
  // Waits for a `request_stop` in progress, then withdraws the pointer so that later requests
  // cannot reach a destroyed loop.
  ~AppearanceWatchLoop() {
    std::lock_guard lock(stop_.mutex_);
    stop_.loop_ = nullptr;
  }

 private:
  AppearanceWatchStop& stop_;
};

void AppearanceSignalReceiver::on_setting_changed(const QString& name_space, const QString& key,
                                                  const QDBusVariant&) {
  // The subscription does not filter by namespace, so changes to other portal settings arrive here
  // too and are dropped.
  if (name_space.toStdString() == kAppearanceNamespace && changed) changed(key);
}

std::expected<void, AppearanceWatchFailure> watch_appearance_settings(
    const std::function<bool(std::string_view key)>& on_change, AppearanceWatchStop& stop) {
  // connect() finds the slot by its parameter types and fails without an error while QDBusVariant is not yet
  // a registered type; two threads setting up at once also take turns.
  qRegisterMetaType<QDBusVariant>();
  static std::mutex subscribe_mutex;
  std::unique_lock subscribing(subscribe_mutex);
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    return std::unexpected(AppearanceWatchFailure{AppearanceWatchError::NoSessionBus, "no session bus"});
  }
  QEventLoop loop;
  AppearanceSignalReceiver receiver;
  // Runs inside loop.exec() on this thread, so quit() takes effect directly and the captured
  // references are still alive.
  receiver.changed = [&](const QString& key) {
    if (!on_change(key.toStdString())) loop.quit();
  };
  if (!bus.connect(kService, kPath, kInterface, "SettingChanged", &receiver,
                   SLOT(on_setting_changed(QString, QString, QDBusVariant)))) {
    return std::unexpected(AppearanceWatchFailure{AppearanceWatchError::SubscribeFailed,
                                                  bus.lastError().message().toStdString()});
  }
  // Released before the loop blocks; otherwise one running watch would keep every other from
  // subscribing.
  subscribing.unlock();
  {
    // The inner scope withdraws the loop from `stop` as soon as exec() returns, before the wait
    // for the subscribe mutex.
    AppearanceWatchLoop running(stop, loop);
    loop.exec();
  }
  subscribing.lock();
  bus.disconnect(kService, kPath, kInterface, "SettingChanged", &receiver,
                 SLOT(on_setting_changed(QString, QString, QDBusVariant)));
  return {};
}

}  // namespace kestrova::platform
