#include "daemon_role.h"

#include <cstdio>
#include <cstdlib>

#include "platform/process/shared_module.h"

namespace kestrova {

int run_daemon_role(int& argc, char** argv, const char* entry_name) {
  using DaemonMain = int (*)(int* argc, char** argv);
  auto module = platform::own_module_path("kestrova-daemon.so");
  auto entry = module ? platform::load_module_symbol(*module, entry_name)
                      : std::expected<void*, std::string>(std::unexpect, module.error());
  if (!entry) {
    std::fprintf(stderr, "kestrova: cannot load the daemon module: %s\n", entry.error().c_str());
    return 1;
  }
  const int code = reinterpret_cast<DaemonMain>(*entry)(&argc, argv);
#if defined(__SANITIZE_ADDRESS__)
  // LeakSanitizer's exit-time pass can crash ("Tracer caught signal 11") reading the dynamic TLS of the
  // module's libraries while their threads end. Sanitizer builds leave without it; the daemon's code is
  // leak-checked in-process by its own tests.
  std::fflush(nullptr);
  std::_Exit(code);
#else
  return code;
#endif
}

}  // namespace kestrova
