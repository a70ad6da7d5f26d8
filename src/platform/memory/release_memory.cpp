#include "platform/memory/release_memory.h"

#include <cstring>
#include <fstream>
#include <string>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

// Present only when a sanitizer runtime is linked.
extern "C" void __sanitizer_purge_allocator() __attribute__((weak));
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace kestrova::platform {

namespace {

// Under a sanitizer glibc's heap is never used, and trimming it is not harmless: the first trim sets up
// its main arena, and two threads doing that at once leave the arena's thread count wrong, which aborts
// the process when the second of them exits.
void trim_glibc_heap() {
  if (!__sanitizer_purge_allocator) ::malloc_trim(0);
}

}  // namespace

void limit_retained_heap() {
  if (__sanitizer_purge_allocator) return;
  ::mallopt(M_MMAP_THRESHOLD, 4 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 1 << 20);
}

void release_process_memory() {
  trim_glibc_heap();
}

void trim_process_memory() {
  trim_glibc_heap();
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

void prefault_huge_pages(void* data, std::size_t size) {
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  if (size < std::size_t{4} << 20) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const auto huge_begin = (at + kHugePage - 1) & ~(kHugePage - 1);
  const auto huge_end = (at + size) & ~(kHugePage - 1);
  // A kernel without it keeps 4 KiB pages.
  if (huge_begin < huge_end)
    (void)::madvise(reinterpret_cast<void*>(huge_begin), huge_end - huge_begin, MADV_HUGEPAGE);
  // Touched, not populated with MADV_POPULATE_WRITE: that holds the process's memory map lock for the whole
  // range, and the main thread's next allocation from the system would wait for it.
  auto* bytes = static_cast<volatile std::uint8_t*>(data);
  for (std::uintptr_t p = (at + page - 1) & ~(page - 1); p < at + size; p += page) bytes[p - at] = 0;
  // The pages made stay large; the flag goes, so that once the allocator hands this memory out again in
  // small pieces, the kernel's background collapse does not fill it out to whole 2 MiB pages.
  if (huge_begin < huge_end)
    (void)::madvise(reinterpret_cast<void*>(huge_begin), huge_end - huge_begin, MADV_NOHUGEPAGE);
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

bool leak_check_finds_leaks() {
  return __lsan_do_recoverable_leak_check && __lsan_do_recoverable_leak_check() != 0;
}

}  // namespace kestrova::platform
