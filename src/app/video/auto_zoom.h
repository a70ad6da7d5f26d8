#pragma once
// The automatic zoom plan of a recording: where the pointer clicked, dragged and scrolled, grouped into
// shots, each shot that deserves it given a zoom segment of at least 2.4 s with a level, transitions and,
// for compact activity, a fixed focus point. Pure: no I/O, no clock (the caller passes the time for the
// ids), no shared state; any thread.

#include <cstdint>
#include <string_view>
#include <vector>

#include "app/video/project/editor_state.h"
#include "app/video/project/recording_data.h"

namespace kestrova {

// Planned zoom segments' ids begin with this; the user's own do not.
inline constexpr std::string_view kAutoZoomIdPrefix = "auto-zoom-";

enum class InteractionKind : unsigned char { Click, Drag, Scroll };

// The part of the frame the pointer covered, in fractions of the recorded area.
struct PointerBox {
  double min_x = 0, max_x = 0, min_y = 0, max_y = 0;

  [[nodiscard]] static PointerBox at(double x, double y) { return {x, x, y, y}; }
  // Grows to hold the point; a coordinate that is not a number leaves its axis as it was.
  void extend(double x, double y);
  void unite(const PointerBox& other);
  // The longer side.
  [[nodiscard]] double size() const;
};

struct PointerInteraction {
  double start = 0;  // seconds from the start of the recording
  double end = 0;
  PointerBox box;
  InteractionKind kind = InteractionKind::Click;
};

// Interactions close enough in time and place to be shown by one zoom.
struct ZoomShot {
  std::vector<PointerInteraction> interactions;
  double start = 0;
  double end = 0;
  PointerBox box;
  double max_speed = 0;  // fractions of the frame per second
};

struct ZoomWindow {
  double start = 0;
  double end = 0;
};

// Zoom segments in time order for the pointer track, ids "auto-zoom-{i}-{now_ms}". Empty without events
// or when the recording (the track's meta duration) is shorter than 2.4 s.
[[nodiscard]] std::vector<ZoomSegment> plan_auto_zoom(const CursorData& cursor, std::int64_t now_ms);
// A plan with segments replaces the state's zoom segments and opens the sidebar on "zoom"; an empty one
// leaves the state as it was.
void apply_auto_zoom(VideoEditorState& state, const CursorData& cursor, std::int64_t now_ms);

// The box's longer side over the interaction's length (at least 0.35 s).
[[nodiscard]] double interaction_speed(const PointerInteraction& interaction);
// The distance between the boxes' centres over the gap from a's end to b's start (at least 0.35 s).
[[nodiscard]] double jump_speed(const PointerInteraction& a, const PointerInteraction& b);
// The interactions' weighted target zoom, capped at 0.7 / max_speed when the shot moved, snapped to 0.05;
// 0 for a shot without interactions.
[[nodiscard]] double shot_zoom_level(const ZoomShot& shot);
// The shot's lead-in and tail around it, widened evenly to 2.4 s, kept within [0, duration].
[[nodiscard]] ZoomWindow shot_window(const ZoomShot& shot, double duration);

}  // namespace kestrova
