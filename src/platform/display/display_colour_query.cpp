/*
 * Reports no SDR white scale, whatever display is named.
 */
#include "platform/display/display_colour_query.h"

namespace kestrova::platform {

std::optional<float> display_sdr_white_scale(std::string_view) {
  return std::nullopt;
}

}  // namespace kestrova::platform
