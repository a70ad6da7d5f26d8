#pragma once
// What /proc tells about a process under test.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace kestrova::test {

// The names of the process's threads (as Linux keeps them: at most 15 bytes).
[[nodiscard]] std::vector<std::string> thread_names(pid_t pid);
[[nodiscard]] bool has_thread_named(pid_t pid, std::string_view name);
// Whether `pid` (its decimal text) names a process that still runs; a zombie no one reaped has ended.
[[nodiscard]] bool still_running(const std::string& pid);
// Children of `parent` whose command line holds "--daemon" (the application's daemon child).
[[nodiscard]] std::vector<pid_t> daemon_children(pid_t parent);
// The sizes in bytes of the process's mappings of `path`, named as /proc/PID/maps names it
// ("/memfd:name (deleted)"); empty when there is none or the process is gone.
[[nodiscard]] std::vector<std::size_t> mapping_sizes(pid_t pid, std::string_view path);

}  // namespace kestrova::test
