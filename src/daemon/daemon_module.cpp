// The entry point of the daemon module: the executable loads it for "--daemon" (see src/daemon_role.cpp).

#include "daemon/daemon_main.h"
#include "daemon/tracks/partial_recovery.h"

extern "C" __attribute__((visibility("default"))) int kestrova_daemon_main(int* argc, char** argv) {
  return kestrova::run_daemon(*argc, argv);
}

// "--recover-recordings {folder}...": the application's start-up child that makes left recordings whole.
extern "C" __attribute__((visibility("default"))) int kestrova_recover_recordings_main(int* argc,
                                                                                       char** argv) {
  return kestrova::run_partial_recovery(*argc, argv);
}
