#include "platform/process/exit_deadline.h"

#include <thread>

#include <unistd.h>

#include "platform/thread/detached_thread.h"

namespace kestrova::platform {

void arm_exit_deadline(std::chrono::milliseconds timeout, int exit_code) {
  (void)start_detached_thread("exit-deadline", [timeout, exit_code] {
    std::this_thread::sleep_for(timeout);
    // No flush: a thread stuck writing to a full pipe holds the stream's lock. Every line we send is
    // flushed when written, so nothing whole is lost.
    ::_exit(exit_code);
  });
}

}  // namespace kestrova::platform
