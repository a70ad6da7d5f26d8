/*
 * Turns signals into pipe bytes: `install` opens the pipe and sets the handlers, the handler
 * writes, and `drain` empties it.
 */
#include "platform/process/termination_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace kestrova::platform {
namespace {

std::atomic<int> signal_write_fd{-1};

void on_termination_signal(int) {
  // The handler may run between a failed call and its errno check, so it must leave errno
  // unchanged.
  int saved = errno;
  char byte = 1;
  ssize_t written = ::write(signal_write_fd.load(), &byte, 1);  // a full pipe already says "quit"
  (void)written;
  errno = saved;
}

void set_handlers(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

std::expected<TerminationSignals, int> TerminationSignals::install() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return std::unexpected(errno);
  TerminationSignals signals{UniqueFd(ends[0]), UniqueFd(ends[1])};
  // Stored before the handlers are set, so even an immediate signal finds the pipe.
  signal_write_fd.store(ends[1]);
  set_handlers(&on_termination_signal);
  return signals;
}

TerminationSignals::~TerminationSignals() {
  if (!write_end_.valid()) return;  // moved from
  // Handlers go first, while the descriptor is still open; the members close it after this body.
  set_handlers(SIG_DFL);
  signal_write_fd.store(-1);
}

void TerminationSignals::drain() const {
  char buffer[64];
  // The pipe is non-blocking, so reading it empty ends the loop instead of hanging.
  while (::read(read_end_.get(), buffer, sizeof buffer) > 0) {
  }
}

}  // namespace kestrova::platform
