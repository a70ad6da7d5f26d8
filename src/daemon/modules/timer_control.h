#pragma once
// "timer-control": the countdown box of a timed capture. "show" puts up (or moves and restarts) a small
// always-on-top window counting whole seconds down in the theme's colours; the daemon emits
// "timer-control:completed" when it runs out and "timer-control:cancel" when the user clicks it or
// presses Escape anywhere (the key still reaches the focused application). "hide" removes it silently.
//
// The handler runs on the request thread and only checks the params; the window, its timer and the
// Escape listener belong to the daemon UI thread, which answers both methods.

#include <memory>

#include "common/router/router.h"
#include "daemon/ui/ui_thread.h"

namespace kestrova {

struct TimerControlState;

class TimerControlModule final : public DaemonModule {
 public:
  explicit TimerControlModule(std::shared_ptr<DaemonUiThread> ui);
  ~TimerControlModule() override;
  TimerControlModule(const TimerControlModule&) = delete;
  TimerControlModule& operator=(const TimerControlModule&) = delete;
  [[nodiscard]] std::string_view name() const override { return "timer-control"; }
  HandlerOutcome handle(const Request& request) override;

 private:
  std::shared_ptr<DaemonUiThread> ui_;
  std::shared_ptr<TimerControlState> state_;  // the window and its listener; touched on the UI thread only
};

}  // namespace kestrova
