#pragma once
// What /proc tells about a process under test.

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

}  // namespace kestrova::test
