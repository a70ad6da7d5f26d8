#pragma once

namespace kestrova {

// The daemon role of this executable. Its code lives in a module beside the executable, loaded only here,
// so the application never maps the capture, media and recognition libraries that only the daemon uses.
// Runs the module's function `entry_name`: "kestrova_daemon_main" for "--daemon",
// "kestrova_recover_recordings_main" for "--recover-recordings" (the child that makes recordings left by
// an earlier run whole). Returns its exit code, or 1 when the module cannot be loaded (the reason on stderr).
int run_daemon_role(int& argc, char** argv, const char* entry_name);

}  // namespace kestrova
