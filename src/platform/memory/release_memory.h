#pragma once

namespace kestrova::platform {

// Hands the allocator's free memory back to the system (after a large capture or a freeze release).
void release_process_memory();

}  // namespace kestrova::platform
