#pragma once
// SIGINT and SIGTERM turned into bytes on a pipe, so an event loop can watch for them like any other
// input and end in an orderly way. The handler itself only writes one byte.

#include <expected>

#include "platform/io/fd.h"

namespace kestrova::platform {

class TerminationSignals {
 public:
  // Installs the handlers; at most one instance may exist at a time. errno on failure.
  [[nodiscard]] static std::expected<TerminationSignals, int> install();

  TerminationSignals(TerminationSignals&&) = default;
  TerminationSignals& operator=(TerminationSignals&&) = delete;
  // Puts the default handlers back (when this instance installed them).
  ~TerminationSignals();

  // Readable after a signal arrived.
  [[nodiscard]] int fd() const { return read_end_.get(); }
  // Reads every pending byte, so the descriptor stops being readable.
  void drain() const;

 private:
  TerminationSignals(UniqueFd read_end, UniqueFd write_end)
      : read_end_(std::move(read_end)), write_end_(std::move(write_end)) {}
  UniqueFd read_end_;
  UniqueFd write_end_;  // written by the handler, which finds it through a process-wide copy
};

}  // namespace kestrova::platform
