#include "platform/memory/release_memory.h"

#include <malloc.h>

namespace kestrova::platform {

void release_process_memory() {
  ::malloc_trim(0);
}

}  // namespace kestrova::platform
