#pragma once

#include "common/router/router.h"
#include "daemon/context/daemon_context.h"

namespace kestrova {

// Registers the fifteen daemon modules, in their fixed order, each with a fresh state; those that use
// process-wide state take it from `context`.
void register_daemon_modules(Router& router, DaemonContext& context);

}  // namespace kestrova
