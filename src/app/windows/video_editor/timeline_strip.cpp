/*
 * Draws the editor's timeline and turns mouse and wheel input into calls on the
 * `VideoEditorWindow`. The window holds the clips, zoom, playhead and running drags; the strip
 * keeps just the scroll positions and the kind of press in progress. Painting and `hit` both take
 * clip positions from `clip_span`, which keeps what is seen and what is clicked in step. A left
 * press picks the action, moves feed it and the release ends it through the window. After a change
 * of zoom, content or size, `sync` has to run before `set_scroll`, which is limited by the
 * scrollbar's range.
 */
#include "app/windows/video_editor/timeline_strip.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QWheelEvent>

#include "app/context/app_context.h"
#include "app/runtime/app_trace.h"
#include "app/theme/color.h"
#include "app/theme/formatters.h"
#include "app/theme/theme.h"
#include "app/ui/icons.h"
#include "app/ui/primitives.h"
#include "app/video/timeline_edit.h"
#include "app/video/timeline_map.h"
#include "app/windows/video_editor/video_editor_window.h"

namespace kestrova {
namespace {

// Palette entries by role (as the window's).
constexpr std::size_t kText = 1, kAccent = 9, kBorder = 18, kSurface = 25, kMutedText = 32;

// Scales the alpha the colour already has instead of replacing it: a fraction of 0.5 on a colour
// at 0.6 gives 0.3.
QColor with_alpha(QColor color, double fraction) {
  color.setAlphaF(static_cast<float>(color.alphaF() * fraction));
  return color;
}

QColor hex(std::string_view text) {
  const Rgba c = parse_color(text);
  return QColor::fromRgbF(c.r, c.g, c.b, c.a);
}

// Top to bottom from the fill to the border colour, both at `alpha`.
QLinearGradient clip_gradient(std::string_view fill, std::string_view border, double alpha,
                              const QRectF& box) {
  QLinearGradient gradient(box.topLeft(), box.bottomLeft());
  gradient.setColorAt(0, with_alpha(hex(fill), std::min(alpha, 1.0)));
  gradient.setColorAt(1, with_alpha(hex(border), std::min(alpha, 1.0)));
  return gradient;
}

// A soft glow drawn by hand: a few widening, fading copies of the shape under it.
void soft_shadow(QPainter& painter, const QRectF& box, QColor color, double blur) {
  painter.setPen(Qt::NoPen);
  for (int i = 3; i >= 1; --i) {
    // With a blur of 6 the copies reach 3, 2 and 1 px beyond the box. Each is faint, and they add
    // up towards the middle where all three overlap.
    const double grow = blur * i / 6;
    painter.setBrush(with_alpha(color, 0.6 * 0.18));
    painter.drawRoundedRect(box.adjusted(-grow, -grow, grow, grow), grow, grow);
  }
}

QString qs(std::string_view text) {
  // The length is passed along because a `string_view` need not end in a null character.
  return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

}  // namespace

VideoEditorTimelineStrip::VideoEditorTimelineStrip(VideoEditorWindow& window)
    : QWidget(&window), window_(window) {
  setObjectName("video-timeline");
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // Without tracking, Qt sends move events only while a button is down, and neither the hover time
  // nor the cursor shape would follow the pointer.
  setMouseTracking(true);
  scrollbar_ = scrollbar("timeline-tracks-scrollbar", Qt::Horizontal, this);
  // Covers the user dragging the bar as well as `setValue` calls that change the value.
  connect(scrollbar_, &QScrollBar::valueChanged, this, [this](int value) {
    scroll_ = static_cast<float>(value);
    update();
  });
}

void VideoEditorTimelineStrip::sync() {
  // A new height triggers `resizeEvent`, which calls this method again; the nesting ends once the
  // height no longer changes.
  setFixedHeight(static_cast<int>(window_.timeline_height()) + kRuler);
  const auto range = static_cast<int>(std::max(content_width() - viewport_width(), 0.0f));
  {
    // A shrinking range can make the bar change its value and signal it halfway through the
    // update. Signals are held back until range and steps are all set, and the value is then
    // brought in line below.
    const QSignalBlocker quiet(scrollbar_);
    scrollbar_->setRange(0, range);
    scrollbar_->setPageStep(static_cast<int>(viewport_width()));
    scrollbar_->setSingleStep(static_cast<int>(kWheelPixelsPerLine));
  }
  // For 1500 px of content in a 1000 px viewport the range is 500, so an old scroll of 700 becomes
  // 500. When everything fits, the range is 0, the scroll returns to 0 and the bar is hidden.
  scroll_ = std::clamp(scroll_, 0.0f, static_cast<float>(range));
  scrollbar_->setValue(static_cast<int>(scroll_));
  scrollbar_->setVisible(range > 0);
  update();
}

void VideoEditorTimelineStrip::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The bar starts right of the header column, under the part that scrolls. The viewport width
  // follows the widget's width, so its range has to be worked out anew.
  scrollbar_->setGeometry(kHeader, height() - kScrollbar, width() - kHeader, kScrollbar);
  sync();
}

float VideoEditorTimelineStrip::viewport_width() const {
  return static_cast<float>(std::max(width() - kHeader, 0));
}

float VideoEditorTimelineStrip::content_width() const {
  const VideoEditorState& state = window_.state();
  // Music may run on past the video, and the scroll range has to reach its end; disabled tracks do
  // not count. A 60 s video with a track ending at 70 s is 1400 px wide at 20 px per second.
  double length = window_.output_duration();
  for (const MusicTrack& track : state.music_tracks)
    if (track.enabled) length = std::max(length, track.end_time);
  return static_cast<float>(std::max(length * window_.timeline_zoom(), 1.0));
}

TimelineScrollHandle VideoEditorTimelineStrip::scroll_handle() const {
  // The handle carries the scroll as a content offset, hence the minus sign: scrolled by 120 px,
  // the offset is -120.
  return {.origin_x = static_cast<float>(kHeader), .visible_width = viewport_width(), .offset_x = -scroll_};
}

// Not limited to the output, so a drag can report times before the start or past the end and leave
// the limits to the edit itself.
double VideoEditorTimelineStrip::time_at(double x) const {
  return timeline_position_at(static_cast<float>(x), scroll_handle(), window_.timeline_zoom());
}

// For seeking, splitting and starting items, where the time has to lie within the output.
double VideoEditorTimelineStrip::clamped_time_at(double x) const {
  return timeline_position_clamped(static_cast<float>(x), scroll_handle(), window_.timeline_zoom(),
                                   window_.output_duration());
}

double VideoEditorTimelineStrip::x_of(double t) const {
  // With 50 px per second and a scroll of 200, second 10 lies 300 px right of the header.
  return kHeader + t * window_.timeline_zoom() - scroll_;
}

double VideoEditorTimelineStrip::lane_top(std::size_t lane) const {
  // `hit` computes the row by the inverse of this formula, so the two have to change together.
  return kRuler + static_cast<double>(lane) * kLane - lanes_scroll_;
}

void VideoEditorTimelineStrip::follow_playhead(double t) {
  constexpr double kRoom = 100;
  const double w = viewport_width();
  if (w <= 0) return;
  const double x = t * window_.timeline_zoom();
  // Scrolls forward only, keeping 100 px free to the right of the playhead. In an 800 px viewport
  // at scroll 0, a playhead at 750 px is past the 700 px limit and moves the scroll to 50. A
  // playhead left of the view is not followed.
  if (x > scroll_ + w - kRoom) set_scroll(static_cast<float>(std::max(x - w + kRoom, 0.0)));
}

void VideoEditorTimelineStrip::set_scroll(float scroll) {
  // The scrollbar does the limiting: the value is read back, so the scroll ends up as whole pixels
  // within the range. Reading it back is needed because an unchanged value sends no signal. A
  // stale range would cut the scroll short.
  scrollbar_->setValue(static_cast<int>(std::lround(scroll)));
  scroll_ = static_cast<float>(scrollbar_->value());
  update();
}

std::optional<VideoEditorTimelineStrip::Hit> VideoEditorTimelineStrip::hit(
    QPointF point, const std::vector<TimelineLane>& lanes) const {
  // The band of the scrollbar is excluded even while the bar is hidden.
  if (point.y() < kRuler || point.x() < kHeader || point.y() >= height() - kScrollbar) return std::nullopt;
  const auto row = static_cast<std::size_t>((point.y() - kRuler + lanes_scroll_) / kLane);
  if (row >= lanes.size()) return std::nullopt;
  Hit found{.lane = row, .clip = std::nullopt, .handle = std::nullopt};
  const TimelineLane& lane = lanes[row];
  const double pps = window_.timeline_zoom();
  // Later clips lie over earlier ones, so they are hit first.
  for (std::size_t i = lane.items.size(); i-- > 0;) {
    const ClipSpan span = clip_span(lane, i, pps);
    const double left = kHeader + span.left - scroll_;
    // The left edge belongs to the clip and the right edge does not, so two clips that touch never
    // both claim the same point.
    if (point.x() < left || point.x() >= left + span.width) continue;
    found.clip = i;
    // With the split tool active, the edges count as part of the clip, so a press there cuts
    // instead of trimming.
    if (!window_.split_tool()) {
      const double handle = clip_handle_width(lane.items[i].duration, pps);
      // The start is tested first and wins where the two handle zones of a very narrow clip would
      // overlap.
      if (point.x() < left + handle)
        found.handle = ClipDragMode::TrimStart;
      else if (point.x() >= left + span.width - handle)
        found.handle = ClipDragMode::TrimEnd;
    }
    break;
  }
  return found;
}

// ---- pointer ----

void VideoEditorTimelineStrip::mousePressEvent(QMouseEvent* event) {
  // `press` returns early on many paths; updating the cursor out here covers all of them.
  press(*event);
  // A clip taken to be moved shows the closed hand at once.
  update_cursor(event->position());
}

void VideoEditorTimelineStrip::press(const QMouseEvent& event) {
  const QPointF point = event.position();
  const bool shift = event.modifiers().testFlag(Qt::ShiftModifier);
  if (point.x() < kHeader) return;
  if (point.y() < kRuler) {
    if (event.button() != Qt::LeftButton) return;
    press_ = Press::Ruler;
    window_.start_scrubbing();
    scrub_to(event);
    return;
  }
  // This local list has to live until the method ends: `lane` and `clip` refer into it while the
  // calls below change the window's state.
  const std::vector<TimelineLane> lanes = window_.timeline_lanes();
  const std::optional<Hit> at = hit(point, lanes);
  if (!at) return;
  const TimelineLane& lane = lanes[at->lane];
  const double t = clamped_time_at(point.x());
  // Shift limits a cut to the clicked lane; an empty value cuts every lane.
  const std::optional<LaneKind> split_lane = shift ? std::optional(lane.kind) : std::nullopt;
  if (event.button() == Qt::RightButton) {
    // Video clips have no context menu here, and neither has the empty part of a lane.
    if (!at->clip || lane.kind == LaneKind::Video) return;
    const TimelineClip& clip = lane.items[*at->clip];
    window_.toggle_item_selection(clip.id);
    // The menu position is given in the window's coordinates, not the strip's.
    window_.open_clip_menu(lane, clip, mapTo(&window_, point));
    return;
  }
  if (event.button() != Qt::LeftButton) return;
  // Set before the branches below, so that a press which starts no drag still lets later moves
  // seek.
  press_ = Press::Tracks;
  if (window_.split_tool()) {
    window_.split_at(t, split_lane);
    return;
  }
  if (at->clip) {
    const TimelineClip& clip = lane.items[*at->clip];
    window_.toggle_item_selection(clip.id);
    if (at->handle) {
      // The offset is measured from the edge being dragged, which keeps that edge from jumping to
      // the pointer. Pressing at 14.9 s on an end at 15 s gives -0.1, and `apply_clip_drag`
      // subtracts it again.
      const double edge = *at->handle == ClipDragMode::TrimStart ? clip.start : clip.start + clip.duration;
      window_.begin_clip_drag(
          {.offset = time_at(point.x()) - edge, .id = clip.id, .lane = lane.kind, .mode = *at->handle});
    } else if (lane.kind != LaneKind::Video) {
      // Clamped because `t` is limited to the output while the clip need not be, as with music
      // that runs on past the video; the grab point has to stay within the clip.
      window_.begin_clip_drag({.offset = std::clamp(t - clip.start, 0.0, clip.duration),
                               .id = clip.id,
                               .lane = lane.kind,
                               .mode = ClipDragMode::Move});
    } else {
      // Video clips lie end to end and can only change order, so they start a reorder, tracked by
      // pixel position.
      window_.begin_clip_reorder(clip.id, static_cast<float>(point.x()));
    }
    return;
  }
  // An empty spot on a lane that creates items starts a new range, provided there is output to
  // place it on. Otherwise the press moves the playhead.
  if (lane_creates_items(lane.kind) && window_.output_duration() > 0) {
    window_.begin_lane_drag(lane.kind, t);
    return;
  }
  window_.seek(t);
}

// Goes through the cases in the same order as `press`, so that the cursor announces what a left
// press would do. A change to one of them usually needs the same change in the other.
Qt::CursorShape VideoEditorTimelineStrip::cursor_at(QPointF point) const {
  if (point.x() < kHeader) return Qt::ArrowCursor;
  if (point.y() < kRuler) return Qt::PointingHandCursor;
  const std::vector<TimelineLane> lanes = window_.timeline_lanes();
  const std::optional<Hit> at = hit(point, lanes);
  if (!at) return Qt::ArrowCursor;
  if (window_.split_tool()) return Qt::CrossCursor;
  const TimelineLane& lane = lanes[at->lane];
  if (at->clip) {
    const auto& drag = window_.clip_drag();
    // The closed hand belongs to the clip being moved and takes precedence over its trim handles.
    if (drag && drag->mode == ClipDragMode::Move && drag->id == lane.items[*at->clip].id)
      return Qt::ClosedHandCursor;
    if (at->handle) return Qt::SizeHorCursor;
  }
  // Also reached for the body of a clip, which therefore shows the hand on lanes that create items
  // and the arrow on the others.
  if (lane_creates_items(lane.kind) && window_.output_duration() > 0) return Qt::PointingHandCursor;
  return Qt::ArrowCursor;
}

void VideoEditorTimelineStrip::update_cursor(QPointF point) {
  const Qt::CursorShape shape = cursor_at(point);
  // Moves arrive in quick succession, so the cursor is set only when its shape changes.
  if (cursor().shape() != shape) setCursor(shape);
}

void VideoEditorTimelineStrip::mouseMoveEvent(QMouseEvent* event) {
  const QPointF point = event->position();
  update_cursor(point);
  if (!event->buttons().testFlag(Qt::LeftButton)) {
    if (point.y() >= kRuler && point.x() >= kHeader) {
      const double t = clamped_time_at(point.x());
      // Rounded down to steps of 1/120 s, so that tiny moves within one step give the same time:
      // 1.2345 s becomes 148/120, about 1.2333.
      window_.set_hover_time(std::floor(std::max(t, 0.0) * 120) / 120);
    } else {
      window_.set_hover_time(std::nullopt);
    }
    return;
  }
  // The kind of press decides, not where the pointer is now: scrubbing goes on after the pointer
  // has left the ruler.
  if (press_ == Press::Ruler) {
    scrub_to(*event);
  } else if (window_.timeline_drag_active() || window_.clip_reorder()) {
    // The time is unclamped so a drag can reach beyond the ends; the pixel position goes along for
    // a reorder, which was started with one.
    window_.timeline_pointer_move(time_at(point.x()), static_cast<float>(point.x()));
  } else if (press_ == Press::Tracks) {
    window_.seek(clamped_time_at(point.x()));
  }
}

void VideoEditorTimelineStrip::scrub_to(const QMouseEvent& event) {
  const double t = clamped_time_at(event.position().x());
  // Traced with the event's X server time, so the preview frames that answer it can be timed from when
  // the pointer got there.
  if (const AppTrace& trace = window_.context().trace; trace.enabled())
    trace.line("scrub", fmt::format("{:.6f} {}", t, event.timestamp()));
  window_.seek(t);
}

void VideoEditorTimelineStrip::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // The press is cleared and the window told before the cursor is worked out, because `cursor_at`
  // looks at the window's clip drag.
  press_ = Press::None;
  window_.pointer_released();
  update_cursor(event->position());
}

void VideoEditorTimelineStrip::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  // Without a hover time, the playhead is drawn at the current position again.
  window_.set_hover_time(std::nullopt);
}

void VideoEditorTimelineStrip::wheelEvent(QWheelEvent* event) {
  const TimelineWheel wheel = timeline_wheel_from(*event);
  // Wheel steps counted in lines are turned into pixels; pixel deltas are used as they come.
  const float unit = wheel.unit == TimelineWheel::Unit::Lines ? kWheelPixelsPerLine : 1.0f;
  TimelineView view{.scroll = scroll_handle(), .scale = window_.timeline_zoom()};
  const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
  if (wheel.zoom_modifier) {
    // The pointer is measured from the edge of the viewport, not the widget, and a pointer over
    // the header counts as the left edge. The call leaves the new scale and the scroll that goes
    // with it in `view`.
    zoom_timeline_at(view, wheel.dy * unit, std::max(wheel.pointer_x - static_cast<float>(kHeader), 0.0f));
    window_.set_timeline_zoom(view.scale);
    // Has to come between the two: the new zoom changes the content width, and `set_scroll` would
    // otherwise be limited by the old range, losing position when zooming in near the end.
    sync();
    set_scroll(view.scroll.scroll_distance());
  } else if (wheel.dx != 0 || shift) {
    // Shift turns the vertical wheel sideways; a touchpad's own horizontal delta scrolls too.
    scroll_timeline_by(view, (wheel.dx != 0 ? wheel.dx : wheel.dy) * unit, content_width());
    set_scroll(view.scroll.scroll_distance());
  } else {
    const double lanes_height = static_cast<double>(window_.timeline_lanes().size()) * kLane;
    // The furthest the lanes can scroll: 300 px of lanes in 220 px of space leave 80. If they all
    // fit, this is 0 and the lanes return to the top.
    const double room = std::max(lanes_height - (height() - kRuler - kScrollbar), 0.0);
    lanes_scroll_ =
        static_cast<float>(std::clamp(static_cast<double>(lanes_scroll_ + wheel.dy * unit), 0.0, room));
    update();
  }
  // Accepted in every case, so the parent widget does not scroll as well.
  event->accept();
}

// ---- painting ----

void VideoEditorTimelineStrip::paint_ruler(QPainter& painter) const {
  const ThemePalette palette = current_theme_palette();
  const double pps = window_.timeline_zoom();
  painter.save();
  painter.setClipRect(QRectF(kHeader, 0, width() - kHeader, kRuler));
  QFont font = painter.font();
  font.setPixelSize(11);
  painter.setFont(font);
  for (double t : ruler_ticks(window_.output_duration(), pps)) {
    const double x = x_of(t);
    // Labels are 40 px wide, so a tick just outside the view can still have part of its label
    // inside. Stopping at the first tick past the right edge relies on the ticks coming in rising
    // order.
    if (x < kHeader - 40) continue;
    if (x > width() + 20) break;
    // The label at 0 starts at its tick; centred, its left half would be cut off by the header.
    const QRectF cell(t == 0 ? x : x - 20, 4, 40, 14);
    painter.setPen(palette[kMutedText]);
    painter.drawText(cell, (t == 0 ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignTop,
                     QString::fromStdString(format_duration_clock(t)));
    painter.fillRect(QRectF(x, 18 + 2, 1, 8), with_alpha(palette[kText], 0.3));
  }
  painter.restore();
  // Drawn after the restore, since the line also runs under the header column, which the clip
  // above excludes.
  painter.fillRect(QRectF(0, kRuler - 1, width(), 1), palette[kBorder]);
}

namespace {

// A wide clip's label, its detail when there is room, and its badge, from `x` on.
void paint_clip_text(QPainter& painter, const TimelineClip& clip, const QRectF& box, double x,
                     double width_px, const QFont& label_font, const QFont& badge_font) {
  if (!clip.label.empty()) {
    painter.setFont(label_font);
    painter.setPen(Qt::white);
    const QString text = qs(clip.label);
    const double w = painter.fontMetrics().horizontalAdvance(text);
    painter.drawText(QRectF(x, box.top(), w + 2, box.height()), Qt::AlignVCenter | Qt::AlignLeft, text);
    x += w + 6;
    // The detail follows only a label, and only on clips of at least 140 px. `x` moves on by each
    // text's width plus a 6 px gap: a 40 px label at 100 puts the next piece at 146.
    if (clip.detail && width_px >= 140) {
      painter.setPen(with_alpha(QColor(Qt::white), 0.7));
      const QString detail = qs(*clip.detail);
      const double dw = painter.fontMetrics().horizontalAdvance(detail);
      painter.drawText(QRectF(x, box.top(), dw + 2, box.height()), Qt::AlignVCenter | Qt::AlignLeft, detail);
      x += dw + 6;
    }
  }
  // Does not depend on the label: without one, the badge takes its place at the starting `x`.
  if (clip.badge) {
    painter.setFont(badge_font);
    const QString text = qs(*clip.badge);
    // Leaves 6 px of padding on each side of the text.
    const double w = painter.fontMetrics().horizontalAdvance(text) + 12;
    const QRectF pill(x, box.center().y() - 8, w, 16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 51));
    painter.drawRoundedRect(pill, 4, 4);
    painter.setPen(Qt::white);
    painter.drawText(pill, Qt::AlignCenter, text);
  }
}

}  // namespace

void VideoEditorTimelineStrip::paint_lane(QPainter& painter, const TimelineLane& lane,
                                          std::size_t row) const {
  const ThemePalette palette = current_theme_palette();
  const double pps = window_.timeline_zoom();
  const double top = lane_top(row);
  const double bottom_border = top + kLane - 1;
  painter.fillRect(QRectF(0, bottom_border, width(), 1), with_alpha(palette[kBorder], 0.6));
  // Painted before the clip below is set, because the icon sits in the header column outside it.
  paint_icon(painter, QRectF((kHeader - 12) / 2.0, top + 6, 12, 12), icon(lane.icon, 12),
             palette[kMutedText]);

  painter.save();
  painter.setClipRect(QRectF(kHeader, top, width() - kHeader, kLane - 1));
  const auto& pending = window_.pending_range();
  const auto& reorder = window_.clip_reorder();
  const auto& drag = window_.clip_drag();
  QFont label_font = painter.font();
  label_font.setPixelSize(12);
  label_font.setWeight(QFont::Medium);
  QFont badge_font = label_font;
  badge_font.setPixelSize(10);
  for (std::size_t i = 0; i < lane.items.size(); ++i) {
    const TimelineClip& clip = lane.items[i];
    const ClipSpan span = clip_span(lane, i, pps);
    const QRectF box(kHeader + span.left - scroll_, top + 1, span.width, kLane - 3);
    // Clips wholly outside the view are skipped before any path or text is built.
    if (box.right() < kHeader || box.left() > width()) continue;
    painter.save();
    // The clip being reordered stays in its old place, faded, while a line marks where it would
    // go.
    if (reorder && reorder->moving && reorder->id == clip.id) painter.setOpacity(0.4);
    QPainterPath shape;
    shape.addRoundedRect(box, 4, 4);
    if (clip.selected) {
      QLinearGradient gradient(box.topLeft(), box.bottomLeft());
      gradient.setColorAt(0, palette[kAccent].lighter(115));
      gradient.setColorAt(1, palette[kAccent].darker(125));
      painter.fillPath(shape, gradient);
      // The outline is drawn before the clip path is set, which would otherwise cut away the outer
      // half of the stroke.
      painter.setPen(QPen(QColor(255, 255, 255, 200), 1));
      painter.drawPath(shape);
    } else {
      painter.fillPath(shape, clip_gradient(clip.fill, clip.border, 1.0, box));
    }
    // Keeps icons and text inside the rounded shape, so a long label ends at the clip's edge.
    painter.setClipPath(shape, Qt::IntersectClip);
    const double width_px = clip.duration * pps;
    // Below this width there is no text. At 20 px per second a 3 s item is 60 px wide, enough on
    // the zoom lane but not on the others.
    const double threshold = lane.kind == LaneKind::Zoom ? 50 : 100;
    const bool wide = width_px >= threshold;
    double x = box.left() + 6;
    // A wide video clip goes without its icon and gives the room to the text; a narrow clip shows
    // the icon alone.
    if (lane.kind != LaneKind::Video || !wide) {
      paint_icon(painter, QRectF(x, box.center().y() - 6, 12, 12), icon(clip.icon, 12), Qt::white);
      x += 18;
    }
    if (wide) paint_clip_text(painter, clip, box, x, width_px, label_font, badge_font);
    // No grips with the split tool, where `hit` reports no handles either, nor on the clip being
    // moved.
    if (!window_.split_tool() && !(drag && drag->id == clip.id && drag->mode == ClipDragMode::Move)) {
      // The grips of the trim handles at both outer edges.
      const double handle = clip_handle_width(clip.duration, pps);
      // A grip is 4 px wide and set in by 2 px, so a handle under 6 px could not hold it.
      if (handle >= 6) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, 102));
        painter.drawRoundedRect(QRectF(box.left() + 2, box.center().y() - 8, 4, 16), 2, 2);
        painter.drawRoundedRect(QRectF(box.right() - 6, box.center().y() - 8, 4, 16), 2, 2);
      }
    }
    painter.restore();
  }

  // Cut marks at the joints of the video's clips.
  std::vector<QPointF> cut_badges;  // top-left corners, painted over the lane's upper edge
  if (lane.kind == LaneKind::Video && !(reorder && reorder->moving)) {
    const QColor amber = hex("#f59e0b");
    for (double e : cut_mark_times(lane)) {
      // A 24 px column centred on the joint: the badge raised by 10 px over a 2 px line to the bottom.
      const double x = x_of(e);
      painter.fillRect(QRectF(x - 1, top + 10, 2, kLane - 10), with_alpha(amber, 0.5));
      // The badge reaches 10 px above the lane and the current clip would cut it off, so only its
      // corner is noted here and the painting waits until the clip is gone.
      cut_badges.emplace_back(x - 10, top - 10);
    }
  }
  if (pending && pending->lane == lane.kind) {
    // The range may have been dragged leftwards, with its end before its start. At least 2 px are
    // drawn, so that a press which has not moved yet is visible.
    const double from = std::min(pending->start, pending->end), to = std::max(pending->start, pending->end);
    const QRectF box(x_of(from), top + 1, std::max((to - from) * pps, 2.0), kLane - 3);
    painter.fillRect(box,
                     clip_gradient(lane_colors(lane.kind).fill, lane_colors(lane.kind).border, 0.4, box));
    painter.setPen(QPen(hex(lane_colors(lane.kind).fill), 1, Qt::DashLine));
    painter.setBrush(Qt::NoBrush);
    // Half a pixel inwards puts the 1 px outline on pixel centres, where antialiasing does not
    // blur it over two.
    painter.drawRect(box.adjusted(0.5, 0.5, -0.5, -0.5));
  }
  if (lane.kind == LaneKind::Video && reorder && reorder->moving) paint_reorder_target(painter, lane, top);
  // The hint appears only where a drag would create an item, and gives way as soon as a range is
  // being drawn.
  if (!pending && !lane.hint.empty() && lane.items.empty() && lane_creates_items(lane.kind) &&
      window_.output_duration() > 0) {
    QFont hint = painter.font();
    hint.setPixelSize(12);
    painter.setFont(hint);
    painter.setPen(palette[kMutedText]);
    painter.drawText(QRectF(kHeader, top, width() - kHeader, kLane), Qt::AlignCenter, qs(lane.hint));
  }
  painter.restore();
  if (cut_badges.empty()) return;
  painter.save();
  // `setClipRect` replaces the clip set by `paintEvent`, so the area can start 10 px up in the
  // ruler: the badges of an unscrolled first lane stand out that far. The header column stays
  // excluded.
  painter.setClipRect(QRectF(kHeader, kRuler - 10, width() - kHeader, height() - kRuler + 10));
  painter.setPen(Qt::NoPen);
  painter.setBrush(hex("#f59e0b"));
  for (const QPointF& corner : cut_badges) {
    const QRectF badge(corner, QSizeF(20, 20));
    painter.drawRoundedRect(badge, 4, 4);
    paint_icon(painter, QRectF(badge.center() - QPointF(6, 6), QSizeF(12, 12)), icon("scissors", 12),
               Qt::white);
  }
  painter.restore();
}

// Where the clip being moved would land: a line at that joint of the video's clips.
void VideoEditorTimelineStrip::paint_reorder_target(QPainter& painter, const TimelineLane& lane,
                                                    double top) const {
  // The caller has to make sure that a reorder is running, as it is dereferenced here without a
  // test.
  const auto& reorder = window_.clip_reorder();
  std::vector<double> lengths;
  for (const TimelineClip& clip : lane.items) lengths.push_back(clip.duration);
  const std::vector<double> offsets = cumulative_offsets(lengths);
  const auto dragged = std::ranges::find(lane.items, reorder->id, &TimelineClip::id);
  const auto j = static_cast<std::size_t>(dragged - lane.items.begin());
  const std::size_t target = reorder->target;
  if (target != j && target < lane.items.size()) {
    // The target is an index after the dragged clip is taken out, so a move to the left lands
    // before the clip now at that index and a move to the right lands after it. With three 4 s
    // clips, the first one at target 1 gets its line at 4 + 4 = 8 s. A target equal to the clip's
    // own place draws nothing.
    const double t = target < j ? offsets[target] : offsets[target] + lengths[target];
    const QRectF line(x_of(t) - 1, top, 2, kLane);
    soft_shadow(painter, line, Qt::white, 6);
    painter.fillRect(line, Qt::white);
  }
}

void VideoEditorTimelineStrip::paintEvent(QPaintEvent*) {
  const ThemePalette palette = current_theme_palette();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(rect(), palette[kSurface]);
  paint_ruler(painter);

  const std::vector<TimelineLane> lanes = window_.timeline_lanes();
  painter.save();
  painter.setClipRect(QRectF(0, kRuler, width(), height() - kRuler));
  for (std::size_t row = 0; row < lanes.size(); ++row) paint_lane(painter, lanes[row], row);
  painter.restore();
  // Drawn after the lanes so that their backgrounds and borders do not cover it.
  painter.fillRect(QRectF(kHeader - 1, kRuler, 1, height() - kRuler), palette[kBorder]);

  // The playhead, over everything: the hover time while hovering, else the current time.
  const double x = x_of(window_.hover_time().value_or(window_.playhead()));
  // The 6 px are half the width of the head, which stays partly visible when its line is just
  // beyond the edge. The clip below starts 6 px inside the header for the same reason: at time 0
  // the whole head shows.
  if (x >= kHeader - 6 && x <= width() + 6) {
    const QColor red = hex("#ef4444");
    painter.save();
    painter.setClipRect(QRectF(kHeader - 6, 0, width(), height()));
    const QRectF line(x - 1, kRuler - 8, 2, height() - kRuler + 8);
    const QRectF head(x - 6, kRuler - 14, 12, 12);
    soft_shadow(painter, head, red, 8);
    painter.fillRect(line, red);
    painter.setPen(Qt::NoPen);
    painter.setBrush(red);
    painter.drawRoundedRect(head, 3, 3);
    painter.restore();
  }
}

}  // namespace kestrova
