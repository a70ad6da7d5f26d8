/*
 * Probes for an X server; an unset or empty DISPLAY fails early, and even a failed connection must
 * be disconnected.
 */
#include "platform/x11/display_probe.h"

#include <cstdlib>

#include <xcb/xcb.h>

namespace kestrova::platform {

bool x_display_reachable() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;
  xcb_connection_t* c = xcb_connect(display, nullptr);
  bool ok = xcb_connection_has_error(c) == 0;
  xcb_disconnect(c);
  return ok;
}

}  // namespace kestrova::platform
