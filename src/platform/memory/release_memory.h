#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace kestrova::platform {

// Sets the allocator up so that freed memory can go back to the system: blocks of 4 MiB and more (frames,
// pictures) get pages of their own, returned when they are freed, and an arena keeps at most 1 MiB free
// at its top. glibc otherwise raises its threshold for own pages to the largest block freed (up to
// 32 MiB, a 4K picture), so such blocks land in the worker threads' arenas, whose free tops it trims only
// beyond twice that, and `release_process_memory` reaches the main arena's top alone. Call once, first
// thing in `main`, before any thread starts. A no-op under the sanitizers' allocator.
void limit_retained_heap();

// Hands the allocator's free memory back to the system (after a large capture or a freeze release).
void release_process_memory();

// The same when the application has fallen idle; under the sanitizers' allocator (test builds) it also
// hands back the memory of freed blocks that allocator still holds, as glibc's would be.
void trim_process_memory();

// Under LeakSanitizer (test builds): runs its leak check now, reporting any leak on stderr, and says
// whether it found one. False without it or with leak detection off.
[[nodiscard]] bool leak_check_finds_leaks();

// Writes `byte` over `size` bytes at `data`, faulting the pages in with one call first: page by page
// a fresh 4K frame costs thousands of slow faults.
void fill_prefaulted(std::uint8_t* data, std::size_t size, std::uint8_t byte);

// Faults in fresh memory of `size` bytes at `data`, whose bytes do not matter yet (a few become zero),
// in 2 MiB pages where whole ones fit: a 4K picture's 33 MB is otherwise some 8,000 faults of 4 KiB, 20 to
// 30 ms, taken by whichever thread first writes it. Below 4 MiB it does nothing: a few faults cost less
// than the calls.
void prefault_huge_pages(void* data, std::size_t size);

// The memory the system could give to new work without swapping (MemAvailable); none when unknown.
[[nodiscard]] std::optional<std::uint64_t> available_memory_bytes();

}  // namespace kestrova::platform
