/*
 * Probes a pid with signal 0, which checks that the process exists and may be signalled without
 * delivering anything.
 */
#include "platform/process/process_alive.h"

#include <cerrno>
#include <climits>
#include <csignal>

namespace kestrova::platform {

bool process_is_alive(std::uint32_t pid) {
  if (pid == 0) return true;
  if (pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno != ESRCH;
}

}  // namespace kestrova::platform
