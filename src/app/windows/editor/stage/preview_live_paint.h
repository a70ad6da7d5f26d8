#pragma once
// Marks painted straight into the editor window as vector paths, for what changes every frame: the mark
// being drawn, the marks being dragged, and the outline around a selection. Points in image pixels map to
// origin + point × zoom; every stroke is at least one logical pixel wide, round joins and caps.
//
// The thread of the `PreviewPainter` they are given, the one thing they touch (an editor window's painter:
// the UI thread).

#include <span>
#include <string_view>

#include "app/annotation/annotation.h"
#include "app/windows/editor/stage/preview_raster.h"

namespace kestrova {

struct ScreenMap {
  double origin_x = 0, origin_y = 0, zoom = 1;
  [[nodiscard]] QPointF map(double x, double y) const { return {origin_x + x * zoom, origin_y + y * zoom}; }
  [[nodiscard]] QRectF map(double left, double top, double right, double bottom) const {
    return QRectF(map(left, top), map(right, bottom));
  }
};

// An opaque black quad over the normalised rectangle, corners of radius 2 × zoom; nothing for a zero side.
void paint_blackout_live(PreviewPainter& window, const ScreenMap& at, const Annotation::Redact& redaction);
// The fill (corner radius zoom), then the border as a quad grown by half the stroke width.
void paint_rectangle_live(PreviewPainter& window, const ScreenMap& at,
                          const Annotation::Rectangle& rectangle);
// Rectangle, circle, line, arrow (heads at ±0.5 rad) and redaction fill; other kinds paint nothing.
void paint_shape_live(PreviewPainter& window, const ScreenMap& at, const Annotation& annotation);
// A polyline through the pairs of `points`; one point is a dot; the colour's alpha times `opacity`. Only
// the segments that reach the painter's `visible_area` are traced, so a frame that repaints around a long
// stroke's newest points costs what those points cost.
void paint_stroke_live(PreviewPainter& window, const ScreenMap& at, std::span<const double> points,
                       std::string_view color, double width, double opacity);

// The highlight around a selected mark: a ring around rectangles and circles, else the mark's outline.
void paint_selection_outline(PreviewPainter& window, const ScreenMap& at, const Annotation& annotation,
                             render::Color color);
void paint_annotation_outline(PreviewPainter& window, const ScreenMap& at, const Annotation& annotation,
                              render::Color color);

}  // namespace kestrova
