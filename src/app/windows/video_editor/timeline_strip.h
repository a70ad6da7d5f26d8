#pragma once
// The video editor's timeline strip: the ruler over a 40 px column of lane icons and the lanes, each a
// 24 px row of clips, painted with QPainter from the window's state on every paint. The pointer seeks and
// scrubs on the ruler, hovers to preview, drags out new items on empty lane space, moves and trims clips
// by their bodies and handles, reorders the video's clips, splits with the cut tool and opens the items'
// menus; the wheel zooms with Control or Super and scrolls sideways with Shift. Every change goes through
// the window's operations. Main thread only.

#include <optional>

#include <QWidget>

#include "app/windows/video_editor/timeline_helpers.h"
#include "app/windows/video_editor/timeline_lanes.h"
#include "app/windows/video_editor/timeline_operations.h"

class QMouseEvent;
class QScrollBar;

namespace kestrova {

class VideoEditorWindow;

class VideoEditorTimelineStrip : public QWidget {
 public:
  static constexpr int kRuler = 28;
  static constexpr int kHeader = 40;
  static constexpr int kLane = 24;
  static constexpr int kScrollbar = 8;

  explicit VideoEditorTimelineStrip(VideoEditorWindow& window);

  // Follows the window's height, zoom and content after a change.
  void sync();
  // Horizontal scroll in pixels from the content's start.
  [[nodiscard]] float scroll() const { return scroll_; }
  // The width the lanes show, right of the icon column.
  [[nodiscard]] float viewport_width() const;
  // Scrolls the lanes (and the ruler with them) so that a playhead moving to output second `t` keeps
  // 100 px of room before the right edge. Never scrolls back.
  void follow_playhead(double t);
  // Where output second `t` and lane row `lane` are drawn, in the strip's pixels.
  [[nodiscard]] double x_of(double t) const;
  [[nodiscard]] double lane_top(std::size_t lane) const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  enum class Press : unsigned char { None, Ruler, Tracks };
  struct Hit {
    std::size_t lane = 0;
    std::optional<std::size_t> clip;
    std::optional<ClipDragMode> handle;  // a trim handle under the pointer
  };
  [[nodiscard]] TimelineScrollHandle scroll_handle() const;
  [[nodiscard]] double time_at(double x) const;          // unclamped
  [[nodiscard]] double clamped_time_at(double x) const;  // within the output
  // Moves the playhead for a press or drag on the ruler.
  void scrub_to(const QMouseEvent& event);
  [[nodiscard]] std::optional<Hit> hit(QPointF point, const std::vector<TimelineLane>& lanes) const;
  void press(const QMouseEvent& event);
  // The pointer's shape over `point`: a hand over the ruler and over lanes that make items, a crosshair
  // with the cut tool, left-right arrows over trim handles, a closed hand on a clip being moved.
  [[nodiscard]] Qt::CursorShape cursor_at(QPointF point) const;
  void update_cursor(QPointF point);
  [[nodiscard]] float content_width() const;
  void set_scroll(float scroll);
  void paint_ruler(QPainter& painter) const;
  void paint_lane(QPainter& painter, const TimelineLane& lane, std::size_t row) const;
  void paint_reorder_target(QPainter& painter, const TimelineLane& lane, double top) const;

  VideoEditorWindow& window_;
  QScrollBar* scrollbar_ = nullptr;
  float scroll_ = 0;
  float lanes_scroll_ = 0;  // vertical, when the lanes are taller than the strip
  Press press_ = Press::None;
};

}  // namespace kestrova
