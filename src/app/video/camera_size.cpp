/*
 * Gives a diameter in pixels, with the middle size as fallback.
 */
#include "app/video/camera_size.h"

namespace kestrova {

double camera_size_px(std::string_view size_name) {
  if (size_name == "small") return 108;
  if (size_name == "large") return 180;
  return 144;
}

}  // namespace kestrova
