#pragma once
// Whether a process id names a running process, for files that other processes leave behind with their
// id in the name or body. Linux reuses ids quickly, so an id whose process ended may look alive again:
// callers use the answer only to hold back (keep a file, wait for another run), never to act on that
// process.
//
// Any thread; no state.

#include <cstdint>

namespace kestrova::platform {

// 0 is alive and never asked about. An id above INT_MAX is dead without a call: kill(2) would read it as
// a negative number, that is a process group or every process. Otherwise kill(pid, 0): ESRCH is dead;
// success, EPERM (another user's process) and any other error are alive. A zombie not yet reaped counts
// as alive.
[[nodiscard]] bool process_is_alive(std::uint32_t pid);

}  // namespace kestrova::platform
