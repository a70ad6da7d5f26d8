/*
 * Turns pointer drags on the video preview into annotation marks, stores them as JSON in timed
 * drawing segments of the editor state, and paints the mark still being drawn. Marks hold canvas
 * coordinates, measured in the video frame's own size, and each segment records that size beside
 * its marks. A mark is started or placed, extended as the pointer moves, then written into the
 * state; later edits find a segment by id, decode its records, change them and encode them again.
 * A redaction that needs the frame's pixels is first captured as a job, then rendered from it, and
 * the painter is handed the result.
 */
#include "app/windows/video_editor/video_drawing.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/annotation/annotation_json.h"
#include "app/annotation/number_label.h"
#include "app/render/annotations.h"
#include "app/render/images.h"
#include "app/render/vector_paint.h"

namespace kestrova {

// Fits the frame into `bounds` with its aspect kept and centred, then maps the point back through
// that fit. A 1920x1080 frame in 800x600 bounds is shown 800x450 with 75 px bars above and below,
// so (400, 300) gives (960, 540). Without `only_inside` a point in the bars still maps, but
// outside the canvas: (400, 0) gives (960, -180).
std::optional<QPointF> preview_point_to_canvas(std::optional<QSizeF> frame, QRectF bounds, QPointF point,
                                               bool only_inside) {
  // Written as negated comparisons so that NaN sizes are refused along with zero and negative
  // ones; the divisions below depend on it.
  if (!frame || !(frame->width() > 0) || !(frame->height() > 0) || !(bounds.width() > 0) ||
      !(bounds.height() > 0))
    return std::nullopt;
  const double aspect = frame->width() / frame->height();
  const QSizeF shown = aspect < bounds.width() / bounds.height()
                           ? QSizeF(aspect * bounds.height(), bounds.height())
                           : QSizeF(bounds.width(), bounds.width() / aspect);
  const QPointF origin(bounds.x() + (bounds.width() - shown.width()) / 2,
                       bounds.y() + (bounds.height() - shown.height()) / 2);
  // The edges count as inside, so the result can equal the full frame width or height.
  if (only_inside && (point.x() < origin.x() || point.x() > origin.x() + shown.width() ||
                      point.y() < origin.y() || point.y() > origin.y() + shown.height()))
    return std::nullopt;
  return QPointF(frame->width() * (point.x() - origin.x()) / shown.width(),
                 frame->height() * (point.y() - origin.y()) / shown.height());
}

// Makes the mark for a drag from `press` to `to`, which extend_drawing_annotation then keeps up to
// date. Text and Number have no case here and would come out as a Pen; placed_drawing_annotation
// makes those.
Annotation start_drawing_annotation(const VideoDrawingTool& tool, QPointF press, QPointF to, std::string id) {
  const double width = tool.width;
  // A filled shape uses the stroke colour for its inside; any value other than "filled" leaves
  // only the outline.
  const std::optional<std::string> fill =
      tool.fill == "filled" ? std::optional(tool.color) : std::optional<std::string>();
  switch (tool.kind) {
    case AnnotationKind::Highlight:
      // A marker is as wide as a line of text, whatever the stroke width.
      return Annotation::Highlight{.id = std::move(id),
                                   .points = {press.x(), press.y(), to.x(), to.y()},
                                   .fill = tool.highlight_color,
                                   .opacity = tool.highlight_opacity,
                                   .stroke_width = 20};
    case AnnotationKind::Rectangle:
      // Width and height keep their sign, so a drag up and left from (100, 100) to (40, 70) stores
      // -60 and -30. Code that reads a rectangle or redaction has to normalize it, as
      // paint_drawing_in_progress and redaction_job do.
      return Annotation::Rectangle{.id = std::move(id),
                                   .x = press.x(),
                                   .y = press.y(),
                                   .width = to.x() - press.x(),
                                   .height = to.y() - press.y(),
                                   .stroke = tool.color,
                                   .stroke_width = width,
                                   .fill = fill};
    case AnnotationKind::Circle:
      // The press and the pointer are opposite ends of a diameter: from (0, 0) to (60, 80) the
      // centre is (30, 40) and the radius 50.
      return Annotation::Circle{.id = std::move(id),
                                .x = (press.x() + to.x()) / 2,
                                .y = (press.y() + to.y()) / 2,
                                .radius = std::hypot(to.x() - press.x(), to.y() - press.y()) / 2,
                                .stroke = tool.color,
                                .stroke_width = width,
                                .fill = fill};
    case AnnotationKind::Line:
      return Annotation::Line{.id = std::move(id),
                              .points = {press.x(), press.y(), to.x(), to.y()},
                              .stroke = tool.color,
                              .stroke_width = width};
    case AnnotationKind::Arrow:
      return Annotation::Arrow{.id = std::move(id),
                               .points = {press.x(), press.y(), to.x(), to.y()},
                               .stroke = tool.color,
                               .stroke_width = width,
                               .arrow_style = tool.arrow_style,
                               .bend_offset = std::nullopt};
    case AnnotationKind::Redact:
      return Annotation::Redact{.id = std::move(id),
                                .x = press.x(),
                                .y = press.y(),
                                .width = to.x() - press.x(),
                                .height = to.y() - press.y(),
                                .style = tool.redact_style,
                                .intensity = tool.redact_intensity};
    default:
      // A freehand stroke starts with two points, the press and the current position, and grows by
      // one point at a time afterwards.
      return Annotation::Pen{.id = std::move(id),
                             .points = {press.x(), press.y(), to.x(), to.y()},
                             .stroke = tool.color,
                             .stroke_width = width};
  }
}

// Makes the marks that appear whole at a click, Text and Number. Other kinds give nullopt, which
// tells the caller that the tool needs a drag.
std::optional<Annotation> placed_drawing_annotation(const VideoDrawingTool& tool, QPointF point,
                                                    std::string id, const VideoEditorState& state) {
  if (tool.kind == AnnotationKind::Text) {
    Annotation::Text text{.id = std::move(id),
                          .x = point.x(),
                          .y = point.y(),
                          .text = "Text",
                          .font_size = tool.text_size,
                          .fill = tool.color,
                          .font_family = tool.font,
                          .background_color = std::nullopt,
                          .background_opacity = std::nullopt,
                          .background_padding = std::nullopt,
                          .background_radius = std::nullopt,
                          .rotation = std::nullopt};
    // The background colour doubles as the flag: shown_drawing_values reads a text with no colour
    // as having no background.
    if (tool.text_background) {
      text.background_color = "rgba(0, 0, 0, 0.75)";
      text.background_padding = Offset{8, 4};
      text.background_radius = 4;
    }
    return text;
  }
  if (tool.kind != AnnotationKind::Number) return std::nullopt;
  // Number badges are counted over all segments, whatever their time, so numbering runs on through
  // the whole video. With number_start 5 and three badges stored, the next one is 8.
  std::size_t badges = 0;
  for (const DrawingSegment& segment : state.drawing_segments)
    badges += std::ranges::count_if(segment.annotations, [](const Json& mark) {
      // The record is tested for being an object with a "type" before it is indexed, so records of
      // another shape are passed over. Working on the raw JSON avoids decoding each mark.
      return mark.is_object() && mark.contains("type") && mark["type"] == "number";
    });
  const double value = tool.number_start + static_cast<double>(badges);
  return Annotation::Number{.id = std::move(id),
                            .x = point.x(),
                            .y = point.y(),
                            .value = value,
                            .display_value = format_number_label(value, tool.number_style),
                            .fill = tool.color,
                            .size = tool.number_size};
}

// Shapes are computed afresh from `press` and `to` on each call, so only the latest pointer
// position matters. Freehand marks instead build on the points they already hold, so each call
// adds to the earlier ones. `shift` is tested after the shapes and therefore has no effect on
// them.
void extend_drawing_annotation(Annotation& annotation, QPointF press, QPointF to, bool shift) {
  if (auto* r = annotation.as<Annotation::Rectangle>()) {
    r->width = to.x() - press.x();
    r->height = to.y() - press.y();
  } else if (auto* redact = annotation.as<Annotation::Redact>()) {
    redact->width = to.x() - press.x();
    redact->height = to.y() - press.y();
  } else if (annotation.kind() == AnnotationKind::Text || annotation.kind() == AnnotationKind::Number) {
    // Placed at the press; the pointer does not move them.
  } else if (auto* c = annotation.as<Annotation::Circle>()) {
    // The drag is the diameter, as in the image editor.
    c->x = (press.x() + to.x()) / 2;
    c->y = (press.y() + to.y()) / 2;
    c->radius = std::hypot(to.x() - press.x(), to.y() - press.y()) / 2;
  } else if (auto* l = annotation.as<Annotation::Line>()) {
    l->points = {press.x(), press.y(), to.x(), to.y()};
  } else if (auto* a = annotation.as<Annotation::Arrow>()) {
    a->points = {press.x(), press.y(), to.x(), to.y()};
  } else if (shift) {
    annotation.constrain_to_axis(static_cast<float>(to.x()), static_cast<float>(to.y()));
  } else {
    (void)annotation.push_point(static_cast<float>(to.x()), static_cast<float>(to.y()));
  }
}

bool tool_stays_after(AnnotationKind kind) {
  return kind == AnnotationKind::Pen || kind == AnnotationKind::Highlight;
}

// Stores the finished mark and returns the id of the segment that took it. An empty selected
// segment under the playhead is filled first; otherwise a new segment of up to 3 seconds is
// appended under `new_id`. On nullopt the state is unchanged.
std::optional<std::string> finish_drawing_stroke(VideoEditorState& state, const Annotation& mark,
                                                 double playhead, double duration,
                                                 std::optional<QSizeF> frame,
                                                 const std::optional<std::string>& selected,
                                                 const std::string& new_id) {
  // Without a frame there is no canvas size to store, and the mark's coordinates would have
  // nothing to be measured against.
  if (!frame) return std::nullopt;
  const Json written = json_record::Codec<Annotation>::write(mark);
  if (selected) {
    auto it = std::ranges::find(state.drawing_segments, *selected, &DrawingSegment::id);
    // Both ends of the segment's time range are included. A segment that already has marks is not
    // added to, even when selected; the stroke gets a segment of its own.
    if (it != state.drawing_segments.end() && it->annotations.empty() && it->start_time <= playhead &&
        playhead <= it->end_time) {
      it->annotations.push_back(written);
      // The canvas size is replaced together with the first mark, because the mark was drawn in
      // this frame's coordinates and not in whatever size the empty segment had.
      it->canvas_width = frame->width();
      it->canvas_height = frame->height();
      return it->id;
    }
  }
  if (!(duration > 0)) return std::nullopt;
  // Near the end of the video the segment slides back to keep its length. With a duration of 10
  // and the playhead at 9, it runs from 7 to 10; with a duration of 2 it covers 0 to 2 wherever
  // the playhead is.
  const double length = std::min(duration, 3.0);
  const double start = std::clamp(playhead, 0.0, std::max(duration - length, 0.0));
  const double end = std::isnan(duration) ? start + length : std::min(start + length, duration);
  // Takes effect when the output itself is shorter than 0.3 seconds, since a longer one leaves
  // room for the segment.
  if (end - start < 0.3) return std::nullopt;
  state.drawing_segments.push_back({.id = new_id,
                                    .start_time = start,
                                    .end_time = end,
                                    .canvas_width = frame->width(),
                                    .canvas_height = frame->height(),
                                    .annotations = {written}});
  return new_id;
}

// Overlays the values of `mark` on a copy of the tool settings, so controls can show a selected
// mark. Settings that the mark does not supply keep the tool's value, and the caller's own
// settings are not touched.
VideoDrawingTool shown_drawing_values(VideoDrawingTool settings, const std::optional<Annotation>& mark) {
  if (!mark) return settings;
  VideoDrawingTool& shown = settings;
  shown.kind = mark->kind();
  // The lambda is compiled once per mark type. `if constexpr` drops the branches that do not fit,
  // which is what lets it name members that only some types have.
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        // Highlight comes first because its colour belongs in a setting of its own. Text and
        // Number carry their colour in `fill`; for the others `fill` is at most the inside of a
        // shape and the colour is in `stroke`.
        if constexpr (std::is_same_v<K, Annotation::Highlight>) {
          shown.highlight_color = k.fill;
          shown.highlight_opacity = k.opacity;
        } else if constexpr (std::is_same_v<K, Annotation::Text> || std::is_same_v<K, Annotation::Number>) {
          shown.color = k.fill;
        } else if constexpr (requires { k.stroke; }) {
          shown.color = k.stroke;
        }
        // Highlight has a stroke width too, so a marker made by start_drawing_annotation shows a
        // width of 20 here.
        if constexpr (requires { k.stroke_width; }) shown.width = k.stroke_width;
        // Only the presence of a fill counts, not its colour. This is the reverse of the choice
        // made in start_drawing_annotation.
        if constexpr (std::is_same_v<K, Annotation::Rectangle> || std::is_same_v<K, Annotation::Circle>)
          shown.fill = k.fill ? "filled" : "outline";
        if constexpr (std::is_same_v<K, Annotation::Arrow>) {
          // An arrow without a style of its own leaves the tool's style showing.
          if (k.arrow_style) shown.arrow_style = *k.arrow_style;
        }
        if constexpr (std::is_same_v<K, Annotation::Text>) {
          shown.text_size = k.font_size;
          shown.text_background = k.background_color.has_value();
        }
        if constexpr (std::is_same_v<K, Annotation::Number>) shown.number_size = k.size;
        if constexpr (std::is_same_v<K, Annotation::Redact>) {
          shown.redact_style = k.style;
          shown.redact_intensity = k.intensity;
        }
      },
      mark->value);
  return shown;
}

namespace {

// Reads each mark of drawing segment `id`, lets `change` edit it and writes back those it changed.
template <class Change>
bool edit_drawing_marks(VideoEditorState& state, std::string_view id, Change&& change) {
  auto segment = std::ranges::find(state.drawing_segments, id, &DrawingSegment::id);
  if (segment == state.drawing_segments.end()) return false;
  bool changed = false;
  for (Json& record : segment->annotations) {
    auto mark = json_record::Codec<Annotation>::read(record);
    // A record that cannot be decoded stays as stored and does not stop the rest. The test for it
    // must come first, since `change` is given the decoded mark.
    if (!mark || !change(*mark)) continue;
    record = json_record::Codec<Annotation>::write(*mark);
    changed = true;
  }
  // True if at least one record was rewritten. An unknown id and a segment with nothing to change
  // both give false.
  return changed;
}

}  // namespace

bool restyle_drawing(VideoEditorState& state, std::string_view id, const AnnotationStyleChange& change) {
  return edit_drawing_marks(state, id, [&](Annotation& mark) {
    const auto* opacity = std::get_if<style_change::SetHighlightOpacity>(&change);
    // A marker's opacity is set here and counts as a change even when the value is the same. Every
    // other pairing of mark and change goes to apply_style, whose answer decides whether the
    // record is rewritten.
    if (auto* marker = mark.as<Annotation::Highlight>(); marker && opacity) {
      marker->opacity = opacity->opacity;
      return true;
    }
    return mark.apply_style(change);
  });
}

bool set_drawing_text(VideoEditorState& state, std::string_view id, const std::string& text) {
  return edit_drawing_marks(state, id, [&](Annotation& mark) {
    auto* label = mark.as<Annotation::Text>();
    // The comma expression assigns the text and then yields true, and runs only for a Text mark.
    // Every text in the segment gets the same wording, and marks of other kinds are not rewritten.
    return label && (label->text = text, true);
  });
}

// Looks at the first record only: if that one cannot be decoded the result is nullopt, even when
// later marks could be.
std::optional<Annotation> first_drawing_mark(const VideoEditorState& state, std::string_view id) {
  auto segment = std::ranges::find(state.drawing_segments, id, &DrawingSegment::id);
  if (segment == state.drawing_segments.end() || segment->annotations.empty()) return std::nullopt;
  auto mark = json_record::Codec<Annotation>::read(segment->annotations.front());
  return mark ? std::optional(std::move(*mark)) : std::nullopt;
}

// Frames are compared by QImage's cache key, not by pixels. That is cheap and holds for shared
// copies of one image, but two separately made images with equal pixels count as different.
bool RedactionJob::same_as(const RedactionJob& other) const {
  return style == other.style && frame.cacheKey() == other.frame.cacheKey() && x == other.x && y == other.y &&
         width == other.width && height == other.height && intensity == other.intensity;
}

// Describes a redaction that has to be computed from the frame's pixels. Other marks, other styles
// such as "blackout" and empty areas give nullopt. The signed drag is normalized here: x 100 with
// width -60 becomes x 40 with width 60. Holding the frame does not copy its pixels, because QImage
// shares them.
std::optional<RedactionJob> redaction_job(const Annotation& mark, const QImage& frame, double canvas_width,
                                          double canvas_height) {
  const auto* redact = mark.as<Annotation::Redact>();
  if (!redact || (redact->style != "pixelate" && redact->style != "blur")) return std::nullopt;
  RedactionJob job{.style = redact->style,
                   .frame = frame,
                   .x = redact->width < 0 ? redact->x + redact->width : redact->x,
                   .y = redact->height < 0 ? redact->y + redact->height : redact->y,
                   .width = std::abs(redact->width),
                   .height = std::abs(redact->height),
                   .intensity = redact->intensity};
  // render_redaction_preview turns values derived from these into ints, which is undefined for
  // NaN, so the numbers have to be finite before a job exists.
  if (!redaction_values_finite(job) || !std::isfinite(canvas_width) || !std::isfinite(canvas_height) ||
      !(canvas_width > 0) || !(canvas_height > 0) || job.width == 0 || job.height == 0)
    return std::nullopt;
  return job;
}

bool redaction_values_finite(const RedactionJob& job) {
  return std::isfinite(job.x) && std::isfinite(job.y) && std::isfinite(job.width) &&
         std::isfinite(job.height) && std::isfinite(job.intensity);
}

// Cuts the redacted area out of the frame, runs the annotation renderer over the cut-out, and
// returns the image with its place on the canvas. The frame may differ in size from the canvas, so
// `sx` and `sy` convert canvas units to frame pixels. A job wholly outside the frame gives
// nullopt.
std::optional<RedactionPreview> render_redaction_preview(const RedactionJob& job, QSizeF canvas) {
  const int fw = job.frame.width();
  const int fh = job.frame.height();
  if (fw == 0 || fh == 0 || !(canvas.width() > 0) || !(canvas.height() > 0)) return std::nullopt;
  const double sx = fw / canvas.width();
  const double sy = fh / canvas.height();
  const auto clamped = [](double v, int high) { return static_cast<int>(std::clamp(v, 0.0, double(high))); };
  // Near edges round down and far edges up, so each pixel the area touches is covered. At sx 0.5,
  // x 101 and width 51 span 50.5 to 76, which becomes pixels 50 up to but not including 76.
  const int x0 = clamped(std::floor(job.x * sx), fw);
  const int y0 = clamped(std::floor(job.y * sy), fh);
  const int x1 = clamped(std::ceil((job.x + job.width) * sx), fw);
  const int y1 = clamped(std::ceil((job.y + job.height) * sy), fh);
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  // A blur reads pixels beyond its edges; without them the edges would fade into transparency.
  int margin_x = 0, margin_y = 0;
  // The margin is twice the rounded intensity, at least 2 canvas units, converted to frame pixels:
  // intensity 6 reaches 12 units, or 6 pixels at sx 0.5.
  if (job.style == "blur") {
    const double reach = 2 * std::max(std::round(job.intensity), 1.0);
    margin_x = static_cast<int>(std::ceil(sx * reach));
    margin_y = static_cast<int>(std::ceil(sy * reach));
  }
  // A QRect built from two points includes both corners, hence the -1 on the far edge. The
  // intersection trims the margin where the frame ends.
  const QRect source =
      QRect(QPoint(x0 - margin_x, y0 - margin_y), QPoint(x1 - 1 + margin_x, y1 - 1 + margin_y))
          .intersected(QRect(0, 0, fw, fh));
  // Cutting first means that only the region is converted, not the whole frame.
  const QImage region = job.frame.copy(source).convertToFormat(QImage::Format_RGBA8888);
  render::RgbaImage rgba{.width = static_cast<std::uint32_t>(region.width()),
                         .height = static_cast<std::uint32_t>(region.height()),
                         .pixels = {}};
  rgba.pixels.reserve(std::size_t(rgba.width) * rgba.height * 4);
  // Rows are copied one by one into a tightly packed buffer, so QImage's own line stride does not
  // matter.
  for (int row = 0; row < region.height(); ++row) {
    const uchar* line = region.constScanLine(row);
    rgba.pixels.insert(rgba.pixels.end(), line, line + std::size_t(region.width()) * 4);
  }
  std::optional<render::Pixmap> pixmap = render::rgba_to_pixmap_opt(rgba);
  if (!pixmap) return std::nullopt;
  render::Canvas painted = render::Canvas::init_state(std::move(*pixmap));
  // Lets the redaction be drawn in canvas coordinates on the cut-out. The offset is in frame
  // pixels, so it is applied outside the scale: with source.left 44 and sx 0.5, canvas x 101 lands
  // at 6.5.
  painted.translate(static_cast<float>(-source.left()), static_cast<float>(-source.top()));
  painted.scale(static_cast<float>(sx), static_cast<float>(sy));
  render::render_annotation(painted, Annotation::Redact{.id = {},
                                                        .x = job.x,
                                                        .y = job.y,
                                                        .width = job.width,
                                                        .height = job.height,
                                                        .style = job.style,
                                                        .intensity = job.intensity});
  const render::DisplayImage shown = render::demultiply_rgba_to_bgra_parallel(painted.pixmap());
  if (!shown.image) return std::nullopt;
  // Trims the blur margin off again. The offset is taken from `source` and not from the margin,
  // because the margin may have been cut: with x0 3 and a margin of 6, source.left is 0 and the
  // offset is 3.
  QImage image = shown.image->copy(x0 - source.left(), y0 - source.top(), x1 - x0, y1 - y0)
                     .convertToFormat(QImage::Format_RGB32);  // opaque: the frame shows through nowhere
  // The rectangle is converted back from the rounded pixel edges, so it can be slightly larger
  // than the mark: pixels 50 to 76 at sx 0.5 give canvas 100 to 152 for a mark starting at 101.
  // The job travels along so that it can be compared through same_as.
  return RedactionPreview{.job = job,
                          .image = std::move(image),
                          .rect = QRectF(x0 / sx, y0 / sy, (x1 - x0) / sx, (y1 - y0) / sy)};
}

// Paints `mark`, given in canvas coordinates, into `target` in the painter's coordinates.
// `redaction` may be null, in which case a pixelated or blurred area shows only its outline.
void paint_drawing_in_progress(QPainter& painter, const Annotation& mark, const RedactionPreview* redaction,
                               const QRectF& target, QSizeF canvas, const QColor& selection) {
  if (!(canvas.width() > 0) || !(canvas.height() > 0) || !(target.width() > 0) || !(target.height() > 0))
    return;
  // One scale, taken from the width, serves both axes, so `target` must have the canvas's aspect
  // ratio, as the fit in preview_point_to_canvas gives.
  const double scale = target.width() / canvas.width();
  const QPointF origin = target.topLeft();
  const auto at = [&](double x, double y) { return origin + QPointF(x, y) * scale; };
  const auto stroked = [&](double width) { return stroke_style(static_cast<float>(width * scale)); };
  painter.save();
  // Strokes that run past the canvas are cut at the edge of the video; the restore at the end
  // lifts the clip again.
  painter.setClipRect(target);
  if (const auto* pen = mark.as<Annotation::Pen>()) {
    paint_freehand_path(painter, pen->points, pen->stroke, pen->stroke_width, 1, origin, scale);
  } else if (const auto* marker = mark.as<Annotation::Highlight>()) {
    paint_freehand_path(painter, marker->points, marker->fill, marker->stroke_width, marker->opacity, origin,
                        scale);
  } else if (const auto* r = mark.as<Annotation::Rectangle>()) {
    QPainterPath path;
    // Undoes the signed size of a drag: x 100 with width -60 is drawn from min(100, 40) = 40, 60
    // wide.
    add_rect_path(path, std::min(r->x, r->x + r->width), std::min(r->y, r->y + r->height), std::abs(r->width),
                  std::abs(r->height), origin, scale);
    // The fill goes down first so that the outline lies on top of it.
    if (r->fill) paint_vector_path(painter, path, std::nullopt, *r->fill, 1);
    paint_vector_path(painter, path, stroked(r->stroke_width), r->stroke, 1);
  } else if (const auto* c = mark.as<Annotation::Circle>()) {
    QPainterPath path;
    if (add_circle_path(path, c->x, c->y, c->radius, origin, scale)) {
      if (c->fill) paint_vector_path(painter, path, std::nullopt, *c->fill, 1);
      paint_vector_path(painter, path, stroked(c->stroke_width), c->stroke, 1);
    }
  } else if (const auto* l = mark.as<Annotation::Line>()) {
    // Relies on the four coordinates, start then end, that start_drawing_annotation and
    // extend_drawing_annotation write.
    QPainterPath path(at(l->points[0], l->points[1]));
    path.lineTo(at(l->points[2], l->points[3]));
    paint_vector_path(painter, path, stroked(l->stroke_width), l->stroke, 1);
  } else if (const auto* a = mark.as<Annotation::Arrow>()) {
    QPainterPath path(at(a->points[0], a->points[1]));
    path.lineTo(at(a->points[2], a->points[3]));
    const double angle = std::atan2(a->points[3] - a->points[1], a->points[2] - a->points[0]);
    // The head grows with the stroke but never falls below 16 canvas units: a stroke of 2 gives
    // 16, a stroke of 4 gives 20.
    const double head = std::max(16.0, a->stroke_width * 5);
    add_arrow_head(path, a->points[2], a->points[3], angle, head, origin, scale);
    // The second head sits at the start point and is turned by half a circle to face away from the
    // first.
    if (a->arrow_style == "double" || a->arrow_style == "double-curved")
      add_arrow_head(path, a->points[0], a->points[1], angle + std::numbers::pi, head, origin, scale);
    paint_vector_path(painter, path, stroked(a->stroke_width), a->stroke, 1);
  } else if (const auto* d = mark.as<Annotation::Redact>()) {
    // A redaction dragged past the canvas is shown only up to its edge. One lying wholly outside,
    // or without area, draws nothing, not even the outline.
    const QRectF area = QRectF(d->x, d->y, d->width, d->height).normalized().intersected(QRectF({}, canvas));
    if (!area.isEmpty()) {
      const QRectF shown(at(area.x(), area.y()), area.size() * scale);
      if (d->style == "blackout") {
        painter.fillRect(shown, Qt::black);
      } else if (redaction) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The image is drawn at the rectangle it was rendered for and not stretched to the mark's
        // current area, so its pixels keep their place over the frame.
        painter.drawImage(
            QRectF(at(redaction->rect.x(), redaction->rect.y()), redaction->rect.size() * scale),
            redaction->image);
      }
      painter.setBrush(Qt::NoBrush);
      // The pen is 2 * scale wide and centred 1 + scale outside the area, which leaves its inner
      // edge 1 px clear of it. At scale 0.5 the line is 1 px wide and centred 1.5 px out.
      painter.setPen(QPen(selection, 2 * scale));
      painter.drawRect(shown.adjusted(-1 - scale, -1 - scale, 1 + scale, 1 + scale));
    }
  }
  painter.restore();
}

}  // namespace kestrova
