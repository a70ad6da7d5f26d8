/*
 * Keeps the flag in an eventfd counter: signal adds one, poll reports it readable while it is
 * above zero, and clear reads it back to zero.
 */
#include "platform/io/wake_event.h"

#include <cerrno>
#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kestrova::platform {

std::expected<WakeEvent, int> WakeEvent::create() {
  // Non-blocking, so clear returns at once on a zero counter and signal does not wait on a full
  // one.
  int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return std::unexpected(errno);
  return WakeEvent(UniqueFd(fd));
}

void WakeEvent::signal() const {
  std::uint64_t one = 1;
  ssize_t written =
      ::write(fd_.get(), &one, sizeof one);  // only fails when the counter is full: still readable
  (void)written;
}

void WakeEvent::wait() const {
  pollfd fd{fd_.get(), POLLIN, 0};
  while (::poll(&fd, 1, -1) < 0 && errno == EINTR) {
  }
  // One read takes the whole count, so three signals before it end a single wait.
  clear();
}

bool WakeEvent::signalled() const {
  pollfd fd{fd_.get(), POLLIN, 0};
  int r = 0;
  while ((r = ::poll(&fd, 1, 0)) < 0 && errno == EINTR) {
  }
  return r > 0;
}

void WakeEvent::clear() const {
  std::uint64_t count = 0;
  ssize_t got = ::read(fd_.get(), &count, sizeof count);  // non-blocking: nothing to clear is fine
  (void)got;
}

}  // namespace kestrova::platform
