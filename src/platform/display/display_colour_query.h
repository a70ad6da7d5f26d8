#pragma once
// What the display system says about a display's colour mode. Any thread.

#include <optional>
#include <string_view>

namespace kestrova::platform {

// The display's SDR white level divided by 80 nits, present only when the display runs in an advanced
// colour (HDR) mode and the scale is above 1. X11 has no such mode: always none here.
[[nodiscard]] std::optional<float> display_sdr_white_scale(std::string_view device_name);

}  // namespace kestrova::platform
