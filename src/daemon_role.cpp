#include "daemon_role.h"

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/process/executable_path.h"
#include "platform/process/shared_module.h"

namespace kestrova {
namespace {

constexpr const char* kModuleName = "kestrova-daemon.so";

// Beside the executable in the build tree; the library folder of the installed layout otherwise.
std::filesystem::path daemon_module_path() {
  auto executable = platform::executable_path();
  if (!executable) return kModuleName;
  const auto folder = executable->parent_path();
  std::error_code ec;
  if (std::filesystem::exists(folder / kModuleName, ec)) return folder / kModuleName;
  return (folder / KESTROVA_MODULE_DIR_FROM_BINARY / kModuleName).lexically_normal();
}

}  // namespace

int run_daemon_role(int& argc, char** argv) {
  const auto module = daemon_module_path();
  auto entry = platform::load_module_main(module, "kestrova_daemon_main");
  if (!entry) {
    std::fprintf(stderr, "kestrova: cannot load the daemon module %s: %s\n", module.c_str(), entry.error().c_str());
    return 1;
  }
  return (*entry)(&argc, argv);
}

}  // namespace kestrova
