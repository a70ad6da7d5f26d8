#pragma once

namespace kestrova {

// The daemon role of this executable. Its code lives in a module beside the executable, loaded only here,
// so the application never maps the capture, media and recognition libraries that only the daemon uses.
// Returns the daemon's exit code, or 1 when the module cannot be loaded (the reason on stderr).
int run_daemon_role(int& argc, char** argv);

}  // namespace kestrova
