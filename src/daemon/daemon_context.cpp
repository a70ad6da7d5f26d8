/*
 * Creates the shared capture gate and calibration over the platform's displays.
 */
#include "daemon/daemon_context.h"

namespace kestrova {

DaemonContext::DaemonContext()
    : capture_gate_(std::make_shared<CaptureGate>()),
      display_calibration_(platform_display_colour_source()) {}

}  // namespace kestrova
