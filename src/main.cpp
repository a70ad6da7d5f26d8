// The role switch: "--daemon" as the first argument makes this process the capture daemon,
// "--recover-recordings" the application's start-up helper that makes left recordings whole; anything
// else makes it the GUI application.

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/gui_main.h"
#include "daemon_role.h"
#include "platform/memory/release_memory.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--daemon") == 0)
    return kestrova::run_daemon_role(argc, argv, "kestrova_daemon_main");
  if (argc > 1 && std::strcmp(argv[1], "--recover-recordings") == 0)
    return kestrova::run_daemon_role(argc, argv, "kestrova_recover_recordings_main");
  // The editor's pictures are freed on worker threads; what they leave must go back once it closes.
  kestrova::platform::limit_retained_heap();
  const int code = kestrova::run_gui(argc, argv);
#if defined(__SANITIZE_ADDRESS__)
  // As the daemon does: LeakSanitizer's exit-time pass can crash ("Tracer caught signal 11") on the
  // dynamic TLS of library threads that end while static destructors run. The application's objects are
  // all gone here and its own threads joined, so its leaks are checked now, before any of that, and the
  // process leaves without the exit-time pass; a leak still fails the run with LeakSanitizer's code.
  const bool leaked = kestrova::platform::leak_check_finds_leaks();
  std::fflush(nullptr);
  std::_Exit(leaked ? 23 : code);
#else
  return code;
#endif
}
