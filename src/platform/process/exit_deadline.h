#pragma once
// A last resort for ending the process: once armed, the process ends with the given code after the
// timeout, whatever its threads are doing. The daemon arms it when its request loop ends, so a worker
// that hangs (a stuck device, a file system that never answers) cannot keep it alive after "quit".
//
// Any thread. Arming twice keeps both deadlines; the earlier one wins.

#include <chrono>

namespace kestrova::platform {

// Starts a detached "exit-deadline" thread that ends the process with `exit_code` after `timeout`,
// without flushing streams or running destructors and exit handlers (they could wait on the very thread
// that hangs). Without a thread the deadline is not armed; the error is ignored by design.
void arm_exit_deadline(std::chrono::milliseconds timeout, int exit_code);

}  // namespace kestrova::platform
