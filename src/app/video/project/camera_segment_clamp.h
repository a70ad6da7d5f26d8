#pragma once
// Keeps camera segments inside the edited video. Pure; any thread.

#include <vector>

#include "app/video/project/editor_state.h"

namespace kestrova {

// When some segment starts at or after `output_length` or ends after it: every end is cut to the length,
// and segments that then start at or after it, or are shorter than 0.1 s, are removed (the rest keep their
// order). Returns whether the list changed; otherwise it is left alone.
bool clamp_camera_segments(std::vector<CameraSegment>& segments, double output_length);

}  // namespace kestrova
