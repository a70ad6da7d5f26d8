#pragma once

namespace kestrova::platform {

// Lowers the calling thread's scheduling priority for the rest of its life (nice 10), so that work nobody
// waits for yields the CPU to the UI thread and the painter's own helper threads on a busy machine. A
// priority is a hint: failure is ignored.
void lower_current_thread_priority();

}  // namespace kestrova::platform
