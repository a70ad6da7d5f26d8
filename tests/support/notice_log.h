#pragma once
// A Notifier for the application's tests: it keeps every notice instead of showing it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/system/notifications.h"

namespace kestrova::test {

struct NoticeLog : Notifier {
  // "title / message", in the order shown; the tests show from their main thread only. A slot's notice
  // that took the place of its last one ends with " (replaced)".
  std::vector<std::string> shown;
  // Whether a transient notice is kept as "title / message (transient)".
  bool mark_transient = false;
  // Raised by `close_all`: a slot's notice shown before it is no longer on screen.
  int closings = 0;

  void show(std::string title, std::string message, NotificationKind kind) override {
    shown.push_back(title + " / " + message +
                    (mark_transient && kind == NotificationKind::Transient ? " (transient)" : ""));
  }

  // The desktop closing every notice on screen, as when they expire.
  void close_all() { ++closings; }

  [[nodiscard]] std::unique_ptr<NoticeSlot> make_slot() override { return std::make_unique<Slot>(*this); }

 private:
  class Slot final : public NoticeSlot {
   public:
    explicit Slot(NoticeLog& log) : log_(log) {}
    [[nodiscard]] bool showing() const override { return shown_at_ && *shown_at_ == log_.closings; }
    void show(std::string title, std::string message) override {
      log_.shown.push_back(title + " / " + message + (showing() ? " (replaced)" : ""));
      shown_at_ = log_.closings;
    }

   private:
    NoticeLog& log_;
    std::optional<int> shown_at_;  // `closings` when the last notice went up
  };
};

}  // namespace kestrova::test
