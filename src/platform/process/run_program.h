#pragma once
// Runs another program to its end, for the desktop's helper tools (xdg-open). Blocks: call it off the
// main thread.

#include <expected>
#include <string>
#include <vector>

namespace kestrova::platform {

// Starts `program` (searched on PATH) with `arguments`, its standard input and output on /dev/null and
// its standard error inherited, and waits for it. Gives its exit code (128 + N when killed by signal N),
// or the system's text when it could not be started.
[[nodiscard]] std::expected<int, std::string> run_program(const std::string& program,
                                                          const std::vector<std::string>& arguments);

// Starts `program` (a path, not searched) with `arguments` in a session of its own, standard input and
// output on /dev/null, and does not wait: for a program that outlives us (an installer run as we quit).
// The child is not reaped until this process ends. Gives the system's text when it could not be started
// (also when it could not be executed).
[[nodiscard]] std::expected<void, std::string> start_detached_program(
    const std::string& program, const std::vector<std::string>& arguments);

}  // namespace kestrova::platform
