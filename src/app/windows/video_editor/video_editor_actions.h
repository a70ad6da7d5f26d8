#pragma once
// Pure steps of the editor's commands that are more than one property edit. Any thread.

#include <vector>

#include "app/video/project/editor_state.h"

namespace kestrova {

// The zoom lane after an automatic plan: the manually made items stay, earlier planned ones go, each newly
// planned item comes in unless it overlaps a kept one; sorted by start time (stable).
[[nodiscard]] std::vector<ZoomSegment> merge_planned_zoom(const std::vector<ZoomSegment>& existing,
                                                          const std::vector<ZoomSegment>& planned);

}  // namespace kestrova
