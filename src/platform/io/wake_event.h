#pragma once

#include <expected>

#include "platform/io/fd.h"

namespace kestrova::platform {

// A level-triggered flag that a blocking wait can watch beside its own descriptors (an eventfd): once
// signalled it stays readable, so a waiter that arrives late still sees it.
class WakeEvent {
 public:
  // errno on failure.
  [[nodiscard]] static std::expected<WakeEvent, int> create();

  // Any thread, async-signal-safe.
  void signal() const;
  // Blocks until signalled, then clears the flag.
  void wait() const;
  // Whether it is signalled, without waiting or clearing.
  [[nodiscard]] bool signalled() const;
  // Clears the flag without waiting.
  void clear() const;
  [[nodiscard]] int fd() const { return fd_.get(); }

 private:
  explicit WakeEvent(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

}  // namespace kestrova::platform
