/*
 * Waits for the X server by requesting the input focus and discarding the answer, since requests
 * are handled in order.
 */
#include "platform/x11/x_sync.h"

#include <cstdlib>

#include <xcb/xcb.h>

namespace kestrova::platform {

void sync_x_connection(void* xcb_connection) {
  auto* connection = static_cast<xcb_connection_t*>(xcb_connection);
  if (connection == nullptr) return;
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

}  // namespace kestrova::platform
