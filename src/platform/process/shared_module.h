#pragma once
// Shared modules of ours, loaded at run time: code whose libraries a process should map only once it
// needs them.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrova::platform {

// Where module `name` of this executable's own build is: beside it (the build tree), else in the installed
// library folder. The error names both places.
[[nodiscard]] std::expected<std::filesystem::path, std::string> own_module_path(std::string_view name);

// Loads `module` with every symbol bound at once (a missing library fails here, not halfway through its
// work) and finds `symbol` in it. The module stays loaded for the rest of the process. The error is the
// loader's own message.
[[nodiscard]] std::expected<void*, std::string> load_module_symbol(const std::filesystem::path& module,
                                                                   const char* symbol);

// `load_module_symbol` of this build's module `name`, found by `own_module_path`; tests, which run from
// elsewhere in the build tree, find it in the build tree's top folder.
[[nodiscard]] std::expected<void*, std::string> load_own_module_symbol(std::string_view name,
                                                                       const char* symbol);

// A module's table of functions, from its entry point `symbol` (a function returning `const Table*`), loaded
// on the first call (any thread). The error is the loader's text, the same on every later call.
template <typename Table>
[[nodiscard]] std::expected<const Table*, std::string> module_table(std::string_view name,
                                                                    const char* symbol) {
  auto entry = load_own_module_symbol(name, symbol);
  if (!entry) return std::unexpected(entry.error());
  return reinterpret_cast<const Table* (*)()>(*entry)();
}

}  // namespace kestrova::platform
