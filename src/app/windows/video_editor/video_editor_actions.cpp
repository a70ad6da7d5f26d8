/*
 * Merges a fresh automatic zoom plan into the zoom lane without touching the items made by hand.
 */
#include "app/windows/video_editor/video_editor_actions.h"

#include <algorithm>

#include "app/video/timeline_ranges.h"

namespace kestrova {

std::vector<ZoomSegment> merge_planned_zoom(const std::vector<ZoomSegment>& existing,
                                            const std::vector<ZoomSegment>& planned) {
  std::vector<ZoomSegment> kept;
  std::ranges::copy_if(existing, std::back_inserter(kept), is_manual_zoom_segment);
  std::vector<ZoomSegment> merged = kept;
  for (const ZoomSegment& p : planned) {
    // Touching ends do not overlap: a planned 2–4 fits beside a kept 4–6. Planned items are not
    // checked against each other.
    const bool overlaps = std::ranges::any_of(
        kept, [&](const ZoomSegment& k) { return p.start_time < k.end_time && p.end_time > k.start_time; });
    if (!overlaps) merged.push_back(p);
  }
  std::ranges::stable_sort(merged, [](const ZoomSegment& a, const ZoomSegment& b) {
    return std::strong_order(a.start_time, b.start_time) < 0;
  });
  return merged;
}

}  // namespace kestrova
