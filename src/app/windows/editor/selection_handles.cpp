/*
 * Paints the handles of the selected mark so that they keep their size on screen at any zoom.
 * Handle positions are in image pixels, and to_screen is the one place where they become widget
 * coordinates. Sizes are divided by the zoom first, and the same zoom multiplies them back on the
 * way to the screen. The main function finds the mark and picks a shape for each handle kind,
 * using the circle and connector helpers.
 */
#include "app/windows/editor/selection_handles.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <optional>
#include <utility>

#include <QPainterPath>
#include <QPen>
#include <QTransform>

#include "common/sync/thread_check.h"

namespace kestrova {

namespace {

// With the origin at (10, 20) and zoom 2, image point (5, 5) lands on (20, 30).
QPointF to_screen(const SelectionHandleView& view, double x, double y) {
  return {view.origin.x() + x * view.zoom, view.origin.y() + y * view.zoom};
}

bool is_corner(HandleKind kind) {
  return kind == HandleKind::TopLeft || kind == HandleKind::TopRight || kind == HandleKind::BottomLeft ||
         kind == HandleKind::BottomRight;
}

}  // namespace

void paint_circle_handle(QPainter& painter, const SelectionHandleView& view, double cx, double cy,
                         double radius, QColor fill, QColor ring, double ring_width) {
  KESTROVA_CHECK_UI_THREAD();
  // Written as a negated comparison so that NaN is turned away too.
  if (!(radius > 0) || !(view.zoom > 0)) return;
  double r = radius * view.zoom;
  QPointF centre = to_screen(view, cx, cy);
  painter.save();
  painter.setPen(QPen(ring, ring_width * view.zoom));
  painter.setBrush(fill);
  painter.drawEllipse(centre, r, r);
  painter.restore();
}

void paint_handle_connector(QPainter& painter, const SelectionHandleView& view, double from_x, double from_y,
                            double to_x, double to_y, QColor color) {
  KESTROVA_CHECK_UI_THREAD();
  painter.save();
  painter.setPen(QPen(color, 1, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(to_screen(view, from_x, from_y), to_screen(view, to_x, to_y));
  painter.restore();
}

void paint_selection_handles(QPainter& painter, const SelectionHandleView& view, QColor handle_stroke,
                             QColor handle_fill) {
  KESTROVA_CHECK_UI_THREAD();
  if (!view.annotations || !view.selected_ids || view.selected_ids->size() != 1 || !(view.zoom > 0)) return;
  const std::string& id = view.selected_ids->front();
  auto it = std::find_if(view.annotations->begin(), view.annotations->end(),
                         [&](const Annotation& a) { return a.id() == id; });
  if (it == view.annotations->end()) return;
  const Annotation& mark = *it;
  const double zoom = view.zoom;
  // At zoom 2, s is 3 image pixels: a corner square runs from -3 to 3 around its handle, 6 image
  // pixels or 12 on screen.
  const double s = 6 / zoom, t = 2 / zoom;
  std::optional<TextBox> box = mark.text_box();
  const double rotation = box ? box->rotation * 0.017453292519943295 : 0;

  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  for (const Handle& h : mark.handles()) {
    if (!std::isfinite(h.x) || !std::isfinite(h.y)) continue;  // no path can be built there
    if (is_corner(h.kind)) {
      // The offsets turn around the handle's own point, so the square tilts with a rotated text
      // box while its centre stays put. Marks without a text box have rotation 0.
      QTransform turn;
      turn.rotateRadians(rotation);
      QPolygonF square;
      for (auto [dx, dy] :
           std::initializer_list<std::pair<double, double>>{{-s, -s}, {s, -s}, {s, s}, {-s, s}}) {
        QPointF p = turn.map(QPointF(dx, dy));
        square << to_screen(view, h.x + p.x(), h.y + p.y());
      }
      QPainterPath path;
      path.addPolygon(square);
      path.closeSubpath();
      painter.fillPath(path, handle_fill);
      painter.strokePath(path, QPen(handle_stroke, 2));
    } else if (h.kind == HandleKind::Start || h.kind == HandleKind::End) {
      paint_circle_handle(painter, view, h.x, h.y, s, handle_fill, handle_stroke, t);
    } else if (h.kind == HandleKind::Bend) {
      if (const auto* arrow = mark.as<Annotation::Arrow>()) {
        // The connector starts halfway between the arrow's two end points. It is drawn before the
        // circle, which then covers the line's end.
        const auto& p = arrow->points;
        paint_handle_connector(painter, view, (p[0] + p[2]) / 2, (p[1] + p[3]) / 2, h.x, h.y, handle_stroke);
      }
      paint_circle_handle(painter, view, h.x, h.y, s - 1 / zoom, handle_stroke, handle_fill, t);
    } else if (h.kind == HandleKind::Rotate && box) {
      // The line starts at the middle of the box's top edge, turned with the box: centre (100,
      // 100) and height 40 give (100, 80) at 0 degrees and (120, 100) at 90.
      double a = box->rotation * 0.017453292519943295;
      paint_handle_connector(painter, view, box->center_x + std::sin(a) * box->height / 2,
                             box->center_y - std::cos(a) * box->height / 2, h.x, h.y, handle_stroke);
      paint_circle_handle(painter, view, h.x, h.y, s, handle_stroke, handle_fill, t);
    }
  }
  painter.restore();
}

}  // namespace kestrova
