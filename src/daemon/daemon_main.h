#pragma once

namespace kestrova {

// The daemon role: JSON lines on standard input and output. Returns the process exit code
// (0 at the end of its input or on "quit", 2 when the registered modules break the contract).
int run_daemon(int& argc, char** argv);

}  // namespace kestrova
