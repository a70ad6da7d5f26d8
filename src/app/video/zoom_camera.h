#pragma once
// The zoom camera: for one content time, how far the view is magnified (eased in and out) and which part
// of the video it shows, either a fixed focus or a window that follows the recorded pointer along a
// smoothed path. Positions are fractions of the video frame. The follow caches belong to one frame
// composer and are used by its one thread at a time.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/video/project/editor_state.h"
#include "app/video/project/recording_data.h"
#include "app/video/timeline_map.h"

namespace kestrova {

struct ZoomState {
  double scale = 1;
  const ZoomSegment* segment = nullptr;  // into the list given to `zoom_state_at`
  double progress_in = 1;
  double in_duration = 0, out_duration = 0;
  double out_eased = 0;
  bool active = false, in_transition = false, out_transition = false;
};

struct ZoomTransform {
  bool active = false;
  double origin_x = 0, origin_y = 0;
  double scale = 1;
};

struct FollowAnchor {
  double origin_x = 0, origin_y = 0, window = 0, in_duration = 0;
};
struct FollowPoint {
  double time = 0, x = 0, y = 0;
};
struct FollowPath {
  std::vector<FollowPoint> points;
  double window = 0, follow_smoothness = 0, look_ahead = 0, anchor_x = 0, anchor_y = 0;
};
// Keyed by zoom segment id; an entry is recomputed when a field it was made from changes.
struct FollowCaches {
  std::map<std::string, FollowAnchor, std::less<>> anchors;
  std::map<std::string, FollowPath, std::less<>> paths;
  std::uint64_t paths_simulated = 0;  // follow paths computed (tests read it)
};

[[nodiscard]] double ease_in_out_quad(double p);
// The first segment with start ≤ t ≤ end (both inclusive); idle (scale 1) without one.
[[nodiscard]] ZoomState zoom_state_at(double t, const std::vector<ZoomSegment>& segments, double default_in,
                                      double default_out);
[[nodiscard]] std::pair<double, double> zoom_window_origin(const ZoomState& state, double x, double y,
                                                           double full_window, double current_window,
                                                           double max_origin);
// One 0.1 s step of the critically damped follower: (position, velocity).
[[nodiscard]] std::pair<double, double> smooth_damp(double current, double target, double velocity,
                                                    double smooth_time);
[[nodiscard]] double catmull_rom(double p0, double p1, double p2, double p3, double u);

// What the zoom transform reads besides the caches.
struct ZoomInputs {
  const VideoEditorState& state;
  const CursorData* cursor = nullptr;
  const std::vector<SegmentTimeEntry>& segment_table;
};
[[nodiscard]] ZoomTransform zoom_transform(const ZoomInputs& inputs, FollowCaches& caches, double content_t);
[[nodiscard]] std::pair<double, double> zoom_map_point(double x, double y, const ZoomTransform& transform);

}  // namespace kestrova
