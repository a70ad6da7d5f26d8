#pragma once
// Names the calling thread as debuggers and `ps -L` show it (at most 15 bytes are kept).

namespace kestrova::platform {

void set_current_thread_name(const char* name);

}  // namespace kestrova::platform
