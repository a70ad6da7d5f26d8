#include "daemon_role.h"

#include <cstdio>

#include "platform/process/shared_module.h"

namespace kestrova {

int run_daemon_role(int& argc, char** argv) {
  using DaemonMain = int (*)(int* argc, char** argv);
  auto module = platform::own_module_path("kestrova-daemon.so");
  auto entry = module ? platform::load_module_symbol(*module, "kestrova_daemon_main")
                      : std::expected<void*, std::string>(std::unexpect, module.error());
  if (!entry) {
    std::fprintf(stderr, "kestrova: cannot load the daemon module: %s\n", entry.error().c_str());
    return 1;
  }
  return reinterpret_cast<DaemonMain>(*entry)(&argc, argv);
}

}  // namespace kestrova
