// The daemon as tests run it: the product's daemon linked with the synthetic camera back end.

#include "daemon/daemon_main.h"

int main(int argc, char** argv) {
  return kestrova::run_daemon(argc, argv);
}
