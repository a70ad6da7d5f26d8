#include "platform/memory/release_memory.h"

#include <cstring>
#include <fstream>
#include <string>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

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

void fill_prefaulted(std::uint8_t* data, std::size_t size, std::uint8_t byte) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  // Older kernels lack it: the fill below faults the pages one by one instead.
  if (begin < end) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
  std::memset(data, byte, size);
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
