#pragma once
// The desktop portal's appearance settings (org.freedesktop.portal.Settings, namespace
// "org.freedesktop.appearance") on the session bus: our stand-in for the system's theme and contrast
// registry keys. Needs a Qt core application to exist.

#include <QObject>
#include <QString>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

class QDBusVariant;
class QEventLoop;

namespace kestrova::platform {

inline constexpr std::string_view kAppearanceNamespace = "org.freedesktop.appearance";

// One appearance setting as an unsigned number ("color-scheme": 0 no preference, 1 dark, 2 light;
// "contrast": 0 normal, 1 high). Any thread; blocks up to `timeout_ms`.
[[nodiscard]] std::expected<std::uint32_t, std::string> read_appearance_setting(std::string_view key,
                                                                                int timeout_ms = 2000);

// Ends a `watch_appearance_settings` running on another thread. Thread-safe.
class AppearanceWatchStop {
 public:
  void request_stop();
  [[nodiscard]] bool stop_requested() const;

 private:
  friend class AppearanceWatchLoop;
  mutable std::mutex mutex_;
  bool stopped_ = false;        // guarded by mutex_
  QEventLoop* loop_ = nullptr;  // guarded by mutex_; the watching thread's loop while it runs
};

enum class AppearanceWatchError { NoSessionBus, SubscribeFailed };

struct AppearanceWatchFailure {
  AppearanceWatchError error;
  std::string message;
};

// Blocks the calling thread in its own event loop and calls `on_change` with the key of every change in the
// appearance namespace, until `on_change` returns false or `stop` is requested.
[[nodiscard]] std::expected<void, AppearanceWatchFailure> watch_appearance_settings(
    const std::function<bool(std::string_view key)>& on_change, AppearanceWatchStop& stop);

// Receives the portal's SettingChanged signal on the thread it lives in. Internal to the watch.
class AppearanceSignalReceiver : public QObject {
  Q_OBJECT
 public:
  std::function<void(const QString& key)> changed;
 public Q_SLOTS:
  void on_setting_changed(const QString& name_space, const QString& key, const QDBusVariant& value);
};

}  // namespace kestrova::platform
