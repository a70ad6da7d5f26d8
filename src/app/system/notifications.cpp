/*
 * Sends titles and messages to the desktop's notification server and follows the ids it answers
 * with. The notifier posts each message to the main thread as a notice of its own, and for a
 * transient one starts a timer once the id is known. A slot instead keeps one id and passes it
 * with the next message so that the server replaces the notice. Its state is shared with the calls
 * still out, so an answer may arrive after the slot is gone.
 */
#include "app/system/notifications.h"

#include <optional>
#include <utility>

#include <fmt/format.h>
#include <QTimer>

#include "app/runtime/main_thread.h"
#include "common/sync/thread_check.h"
#include "platform/desktop/notification_bus.h"

namespace kestrova {
namespace {

// Only the body is escaped, because a notification server may read it as markup; the title goes
// out as it is. A replaces_id of 0 asks for a new notice.
platform::DesktopNotification desktop_notification(const std::string& title, const std::string& message,
                                                   std::uint32_t replaces_id) {
  return {
      .app_name = "Kestrova",
      .summary = title,
      .body = xml_escape(message),
      .desktop_entry = "kestrova",
      .suppress_sound = true,
      .replaces_id = replaces_id,
  };
}

class DesktopNoticeSlot final : public NoticeSlot {
 public:
  explicit DesktopNoticeSlot(AppTrace trace) : state_(std::make_shared<State>()) {
    state_->trace = std::move(trace);
    // The watch holds the state weakly, so it does not keep it alive after the slot and the calls
    // out have gone. It hears of other notices too, hence the comparison of ids before the slot
    // forgets its own.
    watch_.emplace([weak = std::weak_ptr<State>(state_)](std::uint32_t id) {
      auto state = weak.lock();
      if (!state || state->id != id) return;
      state->id = 0;
      state->trace.line("notification-closed", std::to_string(id));
    });
  }

  [[nodiscard]] bool showing() const override {
    KESTROVA_CHECK_UI_THREAD();
    return state_->sending || state_->id != 0;
  }

  void show(std::string title, std::string message) override {
    KESTROVA_CHECK_UI_THREAD();
    // One call at a time, since the id to replace is known only after the answer. With shows A, B
    // and C made in quick succession, A is sent, C overwrites B in the waiting place, and C goes
    // out when A is answered.
    if (state_->sending) {
      state_->next = {std::move(title), std::move(message)};
      return;
    }
    send(state_, std::move(title), std::move(message));
  }

 private:
  // Main thread only, shared with the calls still out.
  struct State {
    AppTrace trace;
    std::uint32_t id = 0;  // the server's id of the notice on screen; 0 when none is
    bool sending = false;  // a call is out; its answer brings the id
    std::optional<std::pair<std::string, std::string>> next;  // the newest show made meanwhile
  };

  // Call it only when no call is out. The answer callback holds the state by shared pointer and
  // calls this again if a newer message is waiting.
  static void send(const std::shared_ptr<State>& state, std::string title, std::string message) {
    state->sending = true;
    state->trace.line("notification", title);
    platform::send_desktop_notification(desktop_notification(title, message, state->id), [state](auto id) {
      state->sending = false;
      if (!id) {
        fmt::print(stderr, "[notification] failed to show the toast: {}\n", id.error());
        // After a failure the old id is dropped, so the next show puts up a new notice instead of
        // replacing one that may be gone.
        state->id = 0;
      } else {
        state->id = *id;
      }
      // The waiting message is taken out before it is sent; left in place, it would be sent again
      // at the next answer.
      if (auto next = std::exchange(state->next, std::nullopt))
        send(state, std::move(next->first), std::move(next->second));
    });
  }

  std::shared_ptr<State> state_;
  // Declared after the state, so it is destroyed first.
  std::optional<platform::NotificationClosedWatch> watch_;
};

class DesktopNotifier final : public Notifier {
 public:
  explicit DesktopNotifier(AppTrace trace) : trace_(std::move(trace)) {}

  [[nodiscard]] std::unique_ptr<NoticeSlot> make_slot() override {
    KESTROVA_CHECK_UI_THREAD();
    return std::make_unique<DesktopNoticeSlot>(trace_);
  }

  void show(std::string title, std::string message, NotificationKind kind) override {
    // The strings move into the posted call, so the caller's thread keeps nothing that the main
    // thread reads later.
    post_to_main_thread([trace = trace_, title = std::move(title), message = std::move(message), kind] {
      const platform::DesktopNotification notification = desktop_notification(title, message, 0);
      trace.line("notification", title);
      platform::send_desktop_notification(notification, [trace, kind](auto id) {
        if (!id) {
          fmt::print(stderr, "[notification] failed to show the toast: {}\n", id.error());
          return;
        }
        // The 5000 ms start at the server's answer, not at the call to show, because closing needs
        // the id.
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

// One pass over the bytes, so the ampersand of an entity just added is not escaped again. The text
// a"b grows from 3 bytes to 8. Bytes of multi-byte UTF-8 characters match no case and pass
// through.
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
