// The automatic zoom's merge into the zoom lane: what the user made stays.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/windows/video_editor/video_editor_actions.h"

namespace kestrova {
namespace {

ZoomSegment item(std::string id, double start, double end) {
  ZoomSegment segment;
  segment.id = std::move(id);
  segment.start_time = start;
  segment.end_time = end;
  return segment;
}

std::vector<std::string> ids(const std::vector<ZoomSegment>& segments) {
  std::vector<std::string> out;
  for (const ZoomSegment& s : segments) out.push_back(s.id);
  return out;
}

TEST(VideoEditorActions, PlannedZoomKeepsManualItems) {
  const std::vector<ZoomSegment> existing = {item("manual", 4, 6), item("auto-zoom-1-0", 0, 2),
                                             item("manual-2", 10, 11)};
  const std::vector<ZoomSegment> planned = {item("auto-zoom-2-0", 7, 9), item("auto-zoom-2-1", 5, 8),
                                            item("auto-zoom-2-2", 0, 3), item("auto-zoom-2-3", 6, 7)};
  // 5..8 overlaps the manual 4..6 and goes; 6..7 only touches it and stays; the old plan is replaced.
  EXPECT_EQ(
      ids(merge_planned_zoom(existing, planned)),
      (std::vector<std::string>{"auto-zoom-2-2", "manual", "auto-zoom-2-3", "auto-zoom-2-0", "manual-2"}));
}

}  // namespace
}  // namespace kestrova
