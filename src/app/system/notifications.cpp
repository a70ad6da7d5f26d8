#include "app/system/notifications.h"

#include <fmt/format.h>
#include <QTimer>

#include "app/runtime/main_thread.h"
#include "platform/desktop/notification_bus.h"

namespace kestrova {
namespace {

class DesktopNotifier final : public Notifier {
 public:
  explicit DesktopNotifier(AppTrace trace) : trace_(std::move(trace)) {}

  void show(std::string title, std::string message, NotificationKind kind) override {
    post_to_main_thread([trace = trace_, title = std::move(title), message = std::move(message), kind] {
      platform::DesktopNotification notification{
          .app_name = "Kestrova",
          .summary = title,
          .body = xml_escape(message),
          .desktop_entry = "kestrova",
          .suppress_sound = true,
      };
      trace.line("notification", title);
      platform::send_desktop_notification(notification, [trace, kind](auto id) {
        if (!id) {
          fmt::print(stderr, "[notification] failed to show the toast: {}\n", id.error());
          return;
        }
        if (kind == NotificationKind::Transient) close_later(trace, *id);
      });
    });
  }

 private:
  // Main thread. The server's id stands in for a tag: it is unique per notification.
  static void close_later(AppTrace trace, std::uint32_t id) {
    QTimer::singleShot(kTransientNotificationMs, [trace = std::move(trace), id] {
      platform::close_desktop_notification(id, [trace, id](auto closed) {
        if (!closed) {
          fmt::print(stderr, "[notification] failed to dismiss the toast: {}\n", closed.error());
          return;
        }
        trace.line("notification-closed", std::to_string(id));
      });
    });
  }

  AppTrace trace_;
};

}  // namespace

void show_notification(Notifier& notifier, std::string_view title, std::string_view message) {
  notifier.show(std::string(title), std::string(message), NotificationKind::Plain);
}

void show_notification_with_detail(Notifier& notifier, std::string_view title, std::string message) {
  notifier.show(std::string(title), std::move(message), NotificationKind::Plain);
}

void show_notification_owned(Notifier& notifier, std::string title, std::string message) {
  notifier.show(std::move(title), std::move(message), NotificationKind::Plain);
}

void show_transient_notification(Notifier& notifier, std::string_view title, std::string message) {
  notifier.show(std::string(title), std::move(message), NotificationKind::Transient);
}

void notify_link_copied(Notifier& notifier) {
  show_transient_notification(notifier, "Image Uploaded", "Link copied to clipboard");
}

std::string xml_escape(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

std::shared_ptr<Notifier> make_desktop_notifier(AppTrace trace) {
  return std::make_shared<DesktopNotifier>(std::move(trace));
}

}  // namespace kestrova
