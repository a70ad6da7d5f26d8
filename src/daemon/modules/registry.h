#pragma once

#include "common/router/router.h"

namespace kestrova {

// Registers the fifteen daemon modules, in their fixed order, each with a fresh state.
void register_daemon_modules(Router& router);

}  // namespace kestrova
