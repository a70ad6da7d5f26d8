#pragma once

namespace kestrova::platform {

// Flushes an xcb connection (given as `xcb_connection_t*`) and waits for one round trip, so every request
// sent before, such as an unmap, has been processed by the server when this returns. Null does nothing.
void sync_x_connection(void* xcb_connection);

}  // namespace kestrova::platform
