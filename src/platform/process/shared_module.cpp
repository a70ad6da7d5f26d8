/*
 * Locates a module, loads it and looks up one symbol. `load_own_module_symbol` joins the two
 * steps: it takes the path from `own_module_path`, or a build folder fixed at compile time when
 * that search fails, and passes it to `load_module_symbol`.
 */
#include "platform/process/shared_module.h"

#include <system_error>

#include <dlfcn.h>

#include "platform/process/executable_path.h"

namespace kestrova::platform {

std::expected<std::filesystem::path, std::string> own_module_path(std::string_view name) {
  auto executable = executable_path();
  if (!executable) return std::unexpected(std::string("the executable's path cannot be read"));
  const auto folder = executable->parent_path();
  const auto beside = folder / name;
  // Normalising folds ".." by text alone: from /usr/bin, a relative folder of ../lib would give
  // /usr/lib.
  const auto installed = (folder / KESTROVA_MODULE_DIR_FROM_BINARY / name).lexically_normal();
  std::error_code ec;
  if (std::filesystem::exists(beside, ec)) return beside;
  if (std::filesystem::exists(installed, ec)) return installed;
  return std::unexpected(std::string(name) + " is neither in " + folder.string() + " nor in " +
                         installed.parent_path().string());
}

std::expected<void*, std::string> load_module_symbol(const std::filesystem::path& module,
                                                     const char* symbol) {
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = ::dlerror();
    return std::unexpected(error ? std::string(error) : module.string() + ": cannot be loaded");
  }
  ::dlerror();
  void* found = ::dlsym(handle, symbol);
  if (found == nullptr) {
    // Read before dlclose, which can replace the pending message.
    const char* error = ::dlerror();
    ::dlclose(handle);
    return std::unexpected(error ? std::string(error) : module.string() + ": no " + symbol);
  }
  return found;
}

std::expected<void*, std::string> load_own_module_symbol(std::string_view name, const char* symbol) {
  auto module = own_module_path(name);
  // The search's own error is dropped here; if the fallback fails too, the caller gets the
  // loader's message about that path.
  return load_module_symbol(module ? *module : std::filesystem::path(KESTROVA_BUILD_MODULE_DIR) / name,
                            symbol);
}

}  // namespace kestrova::platform
