#include "platform/memory/release_memory.h"

#include <fstream>
#include <string>

#include <malloc.h>

namespace kestrova::platform {

void release_process_memory() {
  ::malloc_trim(0);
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
