/*
 * Queues commands under one lock and wakes the receiver, which takes the whole batch in arrival
 * order; closing drops what is queued and makes later sends return false.
 */
#include "app/system/instance_channel.h"

namespace kestrova {

bool InstanceChannel::send(InstanceCommand command) {
  std::lock_guard guard(lock_);
  if (closed_) return false;
  queue_.push_back(std::move(command));
  if (wake_) wake_();
  return true;
}

void InstanceChannel::set_wake(Wake wake) {
  std::lock_guard guard(lock_);
  wake_ = std::move(wake);
  // Commands queued before a wake was set have signalled nobody, so one call announces them all.
  if (wake_ && !queue_.empty()) wake_();
}

std::vector<InstanceCommand> InstanceChannel::drain() {
  std::lock_guard guard(lock_);
  std::vector<InstanceCommand> commands(std::make_move_iterator(queue_.begin()),
                                        std::make_move_iterator(queue_.end()));
  queue_.clear();
  return commands;
}

void InstanceChannel::close() {
  std::lock_guard guard(lock_);
  closed_ = true;
  wake_ = nullptr;
  queue_.clear();
}

}  // namespace kestrova
