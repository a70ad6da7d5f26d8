#include "platform/memory/release_memory.h"

#include <fstream>
#include <string>

#include <malloc.h>

// Present only when a sanitizer runtime is linked.
extern "C" void __sanitizer_purge_allocator() __attribute__((weak));

namespace kestrova::platform {

void release_process_memory() {
  ::malloc_trim(0);
}

void trim_process_memory() {
  ::malloc_trim(0);
  if (__sanitizer_purge_allocator) __sanitizer_purge_allocator();
}

std::optional<std::uint64_t> available_memory_bytes() {
  std::ifstream meminfo("/proc/meminfo");
  for (std::string key; meminfo >> key;) {
    std::uint64_t kib = 0;
    if (key == "MemAvailable:" && meminfo >> kib) return kib * 1024;
    meminfo.ignore(4096, '\n');
  }
  return std::nullopt;
}

}  // namespace kestrova::platform
