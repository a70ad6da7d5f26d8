#include "platform/process/shared_module.h"

#include <dlfcn.h>

namespace kestrova::platform {

std::expected<ModuleMain, std::string> load_module_main(const std::filesystem::path& module, const char* entry) {
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = ::dlerror();
    return std::unexpected(error ? error : module.string() + ": cannot be loaded");
  }
  ::dlerror();
  void* symbol = ::dlsym(handle, entry);
  if (symbol == nullptr) {
    const char* error = ::dlerror();
    ::dlclose(handle);
    return std::unexpected(error ? error : module.string() + ": no " + entry);
  }
  return reinterpret_cast<ModuleMain>(symbol);
}

}  // namespace kestrova::platform
