#pragma once

#include <string_view>

namespace kestrova::platform {

// Names the calling thread as tools (top, gdb, /proc) show it. Linux keeps at most 15 bytes of a
// thread's name, so a longer name is cut to its first 15 bytes.
void set_current_thread_name(std::string_view name);

}  // namespace kestrova::platform
