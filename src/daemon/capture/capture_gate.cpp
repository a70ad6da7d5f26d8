/*
 * Hands the gate to one ticket at a time; waiters sleep on a condition variable and recheck after
 * every wakeup.
 */
#include "daemon/capture/capture_gate.h"

namespace kestrova {

bool CaptureGate::enter(std::uint64_t ticket, const CancelFlag& cancelled) {
  std::unique_lock g(lock_);
  for (;;) {
    if (cancelled->load()) return false;
    if (!busy_) {
      busy_ = true;
      holder_ = ticket;
      return true;
    }
    changed_.wait(g);
  }
}

void CaptureGate::leave(std::uint64_t ticket) {
  {
    std::lock_guard g(lock_);
    if (busy_ && holder_ == ticket) busy_ = false;
  }
  changed_.notify_all();
}

void CaptureGate::abandon(std::uint64_t ticket, const CancelFlag& cancelled) {
  {
    std::lock_guard g(lock_);
    // Set under the lock, so a waiter cannot miss it between its check and its wait.
    cancelled->store(true);
    if (busy_ && holder_ == ticket) busy_ = false;
  }
  changed_.notify_all();
}

}  // namespace kestrova
