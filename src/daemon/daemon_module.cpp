// The entry point of the daemon module: the executable loads it for "--daemon" (see src/daemon_role.cpp).

#include "daemon/daemon_main.h"

extern "C" __attribute__((visibility("default"))) int kestrova_daemon_main(int* argc, char** argv) {
  return kestrova::run_daemon(*argc, argv);
}
