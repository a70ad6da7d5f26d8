#pragma once
// A Notifier for the application's tests: it keeps every notice instead of showing it.

#include <string>
#include <vector>

#include "app/system/notifications.h"

namespace kestrova::test {

struct NoticeLog : Notifier {
  // "title / message", in the order shown; the tests show from their main thread only.
  std::vector<std::string> shown;
  // Whether a transient notice is kept as "title / message (transient)".
  bool mark_transient = false;

  void show(std::string title, std::string message, NotificationKind kind) override {
    shown.push_back(title + " / " + message +
                    (mark_transient && kind == NotificationKind::Transient ? " (transient)" : ""));
  }
};

}  // namespace kestrova::test
