// The automatic zoom's merge into the zoom lane: what the user made stays.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/windows/video_editor/video_editor_actions.h"
#include "support/timeline_items.h"

namespace kestrova {
namespace {

std::vector<std::string> ids(const std::vector<ZoomSegment>& segments) {
  std::vector<std::string> out;
  for (const ZoomSegment& s : segments) out.push_back(s.id);
  return out;
}

TEST(VideoEditorActions, PlannedZoomKeepsManualItems) {
  const std::vector<ZoomSegment> existing = {test::zoom("manual", 4, 6), test::zoom("auto-zoom-1-0", 0, 2),
                                             test::zoom("manual-2", 10, 11)};
  const std::vector<ZoomSegment> planned = {
      test::zoom("auto-zoom-2-0", 7, 9), test::zoom("auto-zoom-2-1", 5, 8), test::zoom("auto-zoom-2-2", 0, 3),
      test::zoom("auto-zoom-2-3", 6, 7)};
  // 5..8 overlaps the manual 4..6 and goes; 6..7 only touches it and stays; the old plan is replaced.
  EXPECT_EQ(
      ids(merge_planned_zoom(existing, planned)),
      (std::vector<std::string>{"auto-zoom-2-2", "manual", "auto-zoom-2-3", "auto-zoom-2-0", "manual-2"}));
}

}  // namespace
}  // namespace kestrova
