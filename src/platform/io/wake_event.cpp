#include "platform/io/wake_event.h"

#include <cerrno>
#include <cstdint>

#include <sys/eventfd.h>
#include <unistd.h>

namespace kestrova::platform {

std::expected<WakeEvent, int> WakeEvent::create() {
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

}  // namespace kestrova::platform
