#pragma once
// What our installer asks of the executable around an install: it starts `kestrova` with one hook argument
// ("--after-install", "--after-update" or "--before-uninstall", then the version, which is not used) and
// the process ends once the hook has run. The desktop entry, the file type and the metainfo are placed by
// the install step itself; the hooks only keep the autostart entry in step. They report nothing and never
// fail the installer. Nothing is ever deleted but our own known files.

#include <optional>
#include <string>
#include <vector>

namespace kestrova {

void after_install_hook();
void after_update_hook();
void before_uninstall_hook();

// The exit code when `args` (argv, program first) names a hook, which has then run; none otherwise.
[[nodiscard]] std::optional<int> run_installer_hook(const std::vector<std::string>& args);

}  // namespace kestrova
