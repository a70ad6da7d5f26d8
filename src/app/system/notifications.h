#pragma once
// Messages shown outside the application's windows ("Capture Failed", "Image Uploaded", ...): a title
// and one sentence, silent. A transient one is closed again after 5 s. Showing never blocks the caller
// for long and never fails loudly: a failure is one line on standard error.

#include <memory>
#include <string>
#include <string_view>

#include "app/runtime/app_trace.h"

namespace kestrova {

enum class NotificationKind : std::uint8_t { Plain, Transient };

// One notice that later ones take the place of: each `show` replaces the notice this slot showed last while
// the desktop still shows it, and puts up a new one once that one has gone (expired, dismissed). Main thread
// only.
class NoticeSlot {
 public:
  virtual ~NoticeSlot() = default;
  // Whether the notice shown last is still on screen, or on its way there.
  [[nodiscard]] virtual bool showing() const = 0;
  virtual void show(std::string title, std::string message) = 0;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Any thread.
  virtual void show(std::string title, std::string message, NotificationKind kind) = 0;
  // Main thread. The slot may outlive the notifier.
  [[nodiscard]] virtual std::unique_ptr<NoticeSlot> make_slot() = 0;
};

void show_notification(Notifier& notifier, std::string_view title, std::string_view message);
void show_notification_with_detail(Notifier& notifier, std::string_view title, std::string message);
void show_notification_owned(Notifier& notifier, std::string title, std::string message);
void show_transient_notification(Notifier& notifier, std::string_view title, std::string message);
// "Image Uploaded" / "Link copied to clipboard", transient.
void notify_link_copied(Notifier& notifier);

// "&", "<", ">" and '"' as entities; everything else, the single quote too, unchanged.
[[nodiscard]] std::string xml_escape(std::string_view text);

// Seconds a transient notification stays before it is closed.
inline constexpr int kTransientNotificationMs = 5000;

// The desktop's notification server: app name "Kestrova", summary the title, body the escaped message,
// hints "suppress-sound" and "desktop-entry". Calls go out from the main thread; each sent one is
// traced "notification {title}", each closed transient "notification-closed {id}". Failures log
// "[notification] failed to show the toast: {}" or "[notification] failed to dismiss the toast: {}".
// A slot's notice replaces its last one by the server's id (`replaces_id`) until the server says that one
// closed (traced "notification-closed {id}"); a show while the last one's id is still on its way waits for
// it, and only the newest such waits.
[[nodiscard]] std::shared_ptr<Notifier> make_desktop_notifier(AppTrace trace);

}  // namespace kestrova
