/*
 * Matches the first argument after the program name against three hook names, runs the one found
 * and returns 0 whatever came of it, so an executable path or autostart entry that cannot be found
 * does not disturb the installer.
 */
#include "app/system/installer_hooks.h"

#include "app/system/launch_at_login.h"
#include "platform/process/executable_path.h"

namespace kestrova {

void after_install_hook() {
  // There is no earlier Linux installation to clear away: only the autostart entry follows us.
  if (auto executable = platform::executable_path()) repair_run_value(*executable);
}

void after_update_hook() {
  if (auto executable = platform::executable_path()) repair_run_value(*executable);
}

void before_uninstall_hook() {
  if (auto entry = autostart_entry_path()) {
    std::error_code ignored;
    // The error code overload keeps an entry that is already gone, or cannot be removed, from
    // throwing.
    std::filesystem::remove(*entry, ignored);
  }
}

std::optional<int> run_installer_hook(const std::vector<std::string>& args) {
  if (args.size() < 2) return std::nullopt;
  if (args[1] == "--after-install") {
    after_install_hook();
  } else if (args[1] == "--after-update") {
    after_update_hook();
  } else if (args[1] == "--before-uninstall") {
    before_uninstall_hook();
  } else {
    return std::nullopt;
  }
  return 0;
}

}  // namespace kestrova
