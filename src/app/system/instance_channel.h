#pragma once
// The one channel through which commands of later copies reach the UI thread. Senders: the
// "single-instance-ipc" thread and the platform's open-files callback; the only receiver is the UI
// thread, which is woken and then pulls.

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "app/system/instance_command.h"

namespace kestrova {

class InstanceChannel {
 public:
  using Wake = std::function<void()>;

  // Any thread. Queues the command and wakes the receiver; false once the receiver has closed the
  // channel (the command is dropped).
  bool send(InstanceCommand command);

  // Receiver. `wake` runs on the sending thread with the channel's lock held, so it must only post a
  // task to the receiver (never call back into the channel). When commands already wait, it runs
  // once at once.
  void set_wake(Wake wake);
  // Receiver: every waiting command, oldest first.
  [[nodiscard]] std::vector<InstanceCommand> drain();
  // Receiver: later sends fail and `wake` is never called again (not even by a send under way).
  void close();

 private:
  std::mutex lock_;
  std::deque<InstanceCommand> queue_;  // guarded by lock_
  Wake wake_;                          // guarded by lock_
  bool closed_ = false;                // guarded by lock_
};

}  // namespace kestrova
