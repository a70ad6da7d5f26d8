#pragma once

namespace kestrova::platform {

// Whether an X server answers on $DISPLAY. Opens and closes one connection.
[[nodiscard]] bool x_display_reachable();

}  // namespace kestrova::platform
