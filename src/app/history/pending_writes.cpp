/*
 * Keeps a count of running writes under a mutex and wakes waiters after each decrement.
 */
#include "app/history/pending_writes.h"

namespace kestrova {

void PendingWrites::begin() {
  const std::lock_guard lock(mutex_);
  ++count_;
}

void PendingWrites::end() {
  {
    const std::lock_guard lock(mutex_);
    --count_;
  }
  idle_.notify_all();
}

void PendingWrites::wait() {
  std::unique_lock lock(mutex_);
  // A count already at zero returns without sleeping.
  idle_.wait(lock, [this] { return count_ == 0; });
}

PendingWrites& pending_editor_writes() {
  static PendingWrites writes;
  return writes;
}

}  // namespace kestrova
