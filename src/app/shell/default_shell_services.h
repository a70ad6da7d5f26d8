#pragma once
// The shell's table of seams, filled with each piece as built so far. Start-up takes it once.

#include "app/context/shell_services.h"

namespace kestrova {

[[nodiscard]] ShellServices default_shell_services();

}  // namespace kestrova
