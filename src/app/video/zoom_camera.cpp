/*
 * Works out the zoom for one content time. zoom_transform takes the active segment and its eased
 * scale from zoom_state_at, then finds the origin of the fully zoomed window, from a focus point
 * or from a simulated path that follows the pointer. That path starts from an anchor, and both are
 * kept in the caller's caches by segment id. zoom_window_origin then fits the origin to the
 * current scale, and zoom_map_point applies the finished transform to a point.
 */
#include "app/video/zoom_camera.h"

#include <algorithm>
#include <cmath>

#include "app/video/cursor_track.h"

namespace kestrova {
namespace {

// A zoom level below 1 makes the window wider than the frame and `max_origin` negative; raising it
// to 0 keeps the bounds of std::clamp in order and pins the origin at 0.
double clamp_origin(double v, double max_origin) {
  return std::clamp(v, 0.0, std::max(max_origin, 0.0));
}

// Chooses where the follow path starts, each axis on its own. Pointer travel that fits in half the
// window is framed by its middle: with w 0.5, x from 0.4 to 0.6 gives centre 0.5 and origin 0.25.
// Wider travel uses the pointer's place at the end of the zoom-in.
FollowAnchor follow_anchor(const ZoomInputs& in, const ZoomSegment& seg, double w, double in_duration) {
  const double max_z = 1 - w;
  const auto& events = in.cursor->events;
  std::optional<std::pair<double, double>> first;
  double min_x = INFINITY, max_x = -INFINITY, min_y = INFINITY, max_y = -INFINITY;
  const double span = seg.end_time - seg.start_time;
  for (std::uint64_t k = 0; static_cast<double>(k) / 30 <= span; ++k) {
    const auto p =
        cursor_point_at_output_time(events, seg.start_time + static_cast<double>(k) / 30, in.segment_table);
    if (!p) continue;
    if (!first) first = p;
    min_x = std::min(min_x, p->first), max_x = std::max(max_x, p->first);
    min_y = std::min(min_y, p->second), max_y = std::max(max_y, p->second);
  }
  // The centred window is the answer when no sample found a pointer position.
  FollowAnchor anchor{clamp_origin(0.5 - w / 2, max_z), clamp_origin(0.5 - w / 2, max_z), w, in_duration};
  if (!first) return anchor;
  const auto settled =
      cursor_point_at_output_time(events, seg.start_time + in_duration, in.segment_table).value_or(*first);
  const double cx = max_x - min_x <= w / 2 ? (max_x + min_x) / 2 : settled.first;
  const double cy = max_y - min_y <= w / 2 ? (max_y + min_y) / 2 : settled.second;
  anchor.origin_x = clamp_origin(cx - w / 2, max_z);
  anchor.origin_y = clamp_origin(cy - w / 2, max_z);
  return anchor;
}

// Simulates the window in 0.1 s steps. The inputs stored beside the points are what zoom_transform
// compares before it reuses the path.
FollowPath follow_path(const ZoomInputs& in, const ZoomSegment& seg, double w, const FollowAnchor& anchor) {
  const ZoomSettings& zs = in.state.zoom_settings;
  const double max_z = 1 - w;
  FollowPath path{{}, w, zs.follow_smoothness, zs.look_ahead, anchor.origin_x, anchor.origin_y};
  double cx = clamp_origin(anchor.origin_x, max_z), cy = clamp_origin(anchor.origin_y, max_z);
  double vx = 0, vy = 0;
  path.points.push_back({seg.start_time, cx, cy});
  const double steps = std::ceil((seg.end_time - seg.start_time) / 0.1);
  // A hand-edited segment of absurd length would simulate for ever: a day of steps is the limit.
  const auto n = static_cast<std::uint64_t>(std::clamp(std::isfinite(steps) ? steps : 0.0, 0.0, 864000.0));
  // The pointer can move within the middle half of the window without pulling it; `d` marks the
  // thin band inside each edge where the window reacts faster. With w 0.5 they are 0.125 and
  // 0.025.
  const double m = 0.25 * w, d = 0.05 * w;
  for (std::uint64_t k = 1; k <= n; ++k) {
    const double tk = seg.start_time + 0.1 * static_cast<double>(k);
    // Rounding the step count up can pass the end: 0.25 s gives 3 steps, and the third, at 0.3, is
    // dropped.
    if (tk > seg.end_time) break;
    const auto p = cursor_point_at_output_time(in.cursor->events, std::min(tk + zs.look_ahead, seg.end_time),
                                               in.segment_table);
    // Without a pointer position the window holds still, but the point is still stored and the
    // velocity is kept for the next step.
    if (!p) {
      path.points.push_back({tk, cx, cy});
      continue;
    }
    const auto [px, py] = *p;
    const bool outside = px < cx || px > cx + w || py < cy || py > cy + w;
    const bool near_edge = outside || px < cx + d || px > cx + w - d || py < cy + d || py > cy + w - d;
    const bool settled = cx + m <= px && px <= cx + w - m && cy + m <= py && py <= cy + w - m;
    if (settled) {
      vx *= 0.8, vy *= 0.8;
    } else {
      // A shorter time catches up faster: a smoothness of 0.5 becomes 0.135 with the pointer
      // outside and 0.25 near an edge. The floor of 0.04 keeps smooth_damp from dividing by zero.
      double t = zs.follow_smoothness * (outside ? 0.27 : near_edge ? 0.5 : 1.0);
      t = std::max(t, 0.04);
      // Moves the window just far enough to bring the pointer back to the margin. With w 0.5, c
      // 0.2 and the pointer at 0.7, the goal is 0.7 - 0.5 + 0.125 = 0.325; an axis already within
      // its margins keeps its place.
      auto target = [&](double pv, double c) {
        const double v = pv < c + m ? pv - m : pv > c + w - m ? pv - w + m : c;
        return clamp_origin(v, max_z);
      };
      const double tx = target(px, cx), ty = target(py, cy);
      std::tie(cx, vx) = smooth_damp(cx, tx, vx, t);
      std::tie(cy, vy) = smooth_damp(cy, ty, vy, t);
    }
    path.points.push_back({tk, clamp_origin(cx, max_z), clamp_origin(cy, max_z)});
  }
  return path;
}

// Needs at least one point, which follow_path provides. Times outside the path hold its first or
// last point, so below there is a point on both sides of `tf`.
std::pair<double, double> path_lookup(const FollowPath& path, double tf, double max_z) {
  const auto& p = path.points;
  if (tf <= p.front().time) return {p.front().x, p.front().y};
  if (tf >= p.back().time) return {p.back().x, p.back().y};
  const auto it =
      std::upper_bound(p.begin(), p.end(), tf, [](double v, const FollowPoint& q) { return v < q.time; });
  const std::size_t i = static_cast<std::size_t>(it - p.begin()) - 1;
  const std::size_t last = p.size() - 1;
  const double u = (tf - p[i].time) / (p[i + 1].time - p[i].time);
  // At either end of the path the missing outer neighbour is replaced by the end point itself.
  const FollowPoint& a = p[i == 0 ? 0 : i - 1];
  const FollowPoint& d = p[std::min(i + 2, last)];
  return {clamp_origin(catmull_rom(a.x, p[i].x, p[i + 1].x, d.x, u), max_z),
          clamp_origin(catmull_rom(a.y, p[i].y, p[i + 1].y, d.y, u), max_z)};
}

}  // namespace

// Expects 0 to 1: 0.25 gives 0.125 and 0.75 gives 0.875.
double ease_in_out_quad(double p) {
  return p < 0.5 ? 2 * p * p : 1 - (2 - 2 * p) * (2 - 2 * p) / 2;
}

ZoomState zoom_state_at(double t, const std::vector<ZoomSegment>& segments, double default_in,
                        double default_out) {
  ZoomState state;
  for (const ZoomSegment& seg : segments) {
    if (!(seg.start_time <= t && t <= seg.end_time)) continue;
    const double tin = seg.transition_in_duration.value_or(default_in);
    const double tout = seg.transition_out_duration.value_or(default_out);
    const double half = (seg.end_time - seg.start_time) / 2;
    // Each transition gets at most half the segment, so the two cannot overlap: 2 s transitions in
    // a 3 s segment become 1.5 s each.
    state.in_duration = std::isnan(half) ? tin : std::min(tin, half);
    state.out_duration = std::isnan(half) ? tout : std::min(tout, half);
    state.segment = &seg;
    state.active = true;
    const double z = seg.zoom_level;
    // The strict comparison skips a zero-length transition, which also avoids dividing by its
    // duration.
    if (t - seg.start_time < state.in_duration) {
      state.in_transition = true;
      state.progress_in = (t - seg.start_time) / state.in_duration;
      state.scale = ease_in_out_quad(state.progress_in) * (z - 1) + 1;
    } else if (seg.end_time - t < state.out_duration) {
      state.out_transition = true;
      const double r = (seg.end_time - t) / state.out_duration;
      state.scale = ease_in_out_quad(r) * (z - 1) + 1;
      state.out_eased = ease_in_out_quad(1 - r);
    } else {
      state.scale = z;
    }
    return state;
  }
  return state;
}

std::pair<double, double> zoom_window_origin(const ZoomState& state, double x, double y, double w, double ws,
                                             double max_s) {
  double rx = x, ry = y;
  if (state.in_transition) {
    // The origin keeps its share of the free room, so a fixed target zooms about one still point.
    // With x 0.3, w 0.5 and e 0.5, the scale is 1.5 and the origin 0.2: 0.2 of 0.333 is the same
    // 0.6 as 0.3 of 0.5.
    const double e = ease_in_out_quad(state.progress_in);
    rx = x * (ws / w) * e, ry = y * (ws / w) * e;
  } else if (state.out_transition) {
    // Zooming out slides the window's centre towards the middle of the frame, then steps back half
    // the current window to get the origin.
    const double cx = x + w / 2, cy = y + w / 2;
    rx = cx + (0.5 - cx) * state.out_eased - ws / 2;
    ry = cy + (0.5 - cy) * state.out_eased - ws / 2;
  }
  return {clamp_origin(rx, max_s), clamp_origin(ry, max_s)};
}

std::pair<double, double> smooth_damp(double c, double g, double v, double t) {
  constexpr double dt = 0.1;
  const double omega = 2 / t, x = omega * dt;
  const double k = 1 / (1 + x + 0.48 * x * x + 0.235 * x * x * x);
  const double change = std::clamp(c - g, -2 * t, 2 * t);
  const double temp = (v + omega * change) * dt;
  const double out = g + (change + temp) * k;
  const double v2 = (v - omega * temp) * k;
  // A step that would pass the goal stops on it: from 0.4 towards 0.5, a result of 0.52 becomes
  // 0.5 with velocity 1.
  if ((g - c > 0) == (out > g)) return {g, (g - c) / dt};
  return {out, v2};
}

// Passes through p1 at u = 0 and p2 at u = 1, but can overshoot between them: 0, 1, 1, 0 gives
// 1.125 at 0.5, hence the clamping in path_lookup.
double catmull_rom(double p0, double p1, double p2, double p3, double u) {
  return 0.5 * (2 * p1 + (p2 - p0) * u + (2 * p0 - 5 * p1 + 4 * p2 - p3) * u * u +
                (-p0 + 3 * p1 - 3 * p2 + p3) * u * u * u);
}

ZoomTransform zoom_transform(const ZoomInputs& in, FollowCaches& caches, double content_t) {
  const ZoomSettings& zs = in.state.zoom_settings;
  const ZoomState state =
      zoom_state_at(content_t, in.state.zoom_segments, zs.transition_in_duration, zs.transition_out_duration);
  if (!state.active || state.scale == 1 || !state.segment) return {};
  const ZoomSegment& seg = *state.segment;
  // This is the window at full zoom, not at the current scale, so it stays the same through the
  // transitions and the cached entries remain usable.
  const double w = 1 / seg.zoom_level, max_z = 1 - w;
  double tx = 0, ty = 0;
  if (seg.target_mode == "manual") {
    const FocusPoint f = seg.focus_point.value_or(FocusPoint{0.5, 0.5});
    tx = clamp_origin(f.x - w / 2, max_z), ty = clamp_origin(f.y - w / 2, max_z);
  } else if (!in.cursor || in.cursor->events.empty()) {
    tx = ty = clamp_origin(0.5 - w / 2, max_z);
  } else {
    auto a = caches.anchors.find(seg.id);
    if (a == caches.anchors.end() || a->second.window != w || a->second.in_duration != state.in_duration) {
      a = caches.anchors.insert_or_assign(seg.id, follow_anchor(in, seg, w, state.in_duration)).first;
    }
    const FollowAnchor& anchor = a->second;
    // The path is tied to the anchor's origin, so an anchor recomputed to the same place does not
    // force a new simulation.
    auto p = caches.paths.find(seg.id);
    if (p == caches.paths.end() || p->second.window != w ||
        p->second.follow_smoothness != zs.follow_smoothness || p->second.look_ahead != zs.look_ahead ||
        p->second.anchor_x != anchor.origin_x || p->second.anchor_y != anchor.origin_y) {
      p = caches.paths.insert_or_assign(seg.id, follow_path(in, seg, w, anchor)).first;
      ++caches.paths_simulated;
    }
    // The path is frozen at the moment the zoom-out begins, so the slide to the centre starts from
    // a still window: an end of 10 with 0.5 s out reads the path at 9.5.
    const double tf = state.out_transition ? seg.end_time - state.out_duration : content_t;
    std::tie(tx, ty) = path_lookup(p->second, tf, max_z);
  }
  const double ws = 1 / state.scale;
  const auto [ox, oy] = zoom_window_origin(state, tx, ty, w, ws, 1 - ws);
  return {true, ox, oy, state.scale};
}

std::pair<double, double> zoom_map_point(double x, double y, const ZoomTransform& t) {
  if (!t.active || t.scale == 1) return {x, y};
  return {(x - t.origin_x) * t.scale, (y - t.origin_y) * t.scale};
}

}  // namespace kestrova
