#include "platform/thread/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

namespace kestrova::platform {

void lower_current_thread_priority() {
  // On Linux a nice value belongs to the thread whose id is given, not to the whole process.
  (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10);
}

}  // namespace kestrova::platform
