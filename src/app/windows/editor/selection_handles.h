#pragma once
// The handles of the one selected mark, painted on top of the editor canvas at a fixed on-screen size:
// 12 px corner squares, 6 px end-point and rotation circles, a 5 px bend circle, each with a 2 px ring.
//
// UI thread only: paints through the canvas's `QPainter`, in widget coordinates.

#include <string>
#include <vector>

#include <QColor>
#include <QPainter>
#include <QPointF>

#include "app/annotation/annotation.h"

namespace kestrova {

// What the canvas hands over: the document's marks, the selection, the zoom and where image pixel (0, 0)
// lies on screen.
struct SelectionHandleView {
  const std::vector<Annotation>* annotations = nullptr;
  const std::vector<std::string>* selected_ids = nullptr;
  double zoom = 1;
  QPointF origin;
};

// Nothing unless exactly one id is selected, a mark has it and the zoom is positive.
void paint_selection_handles(QPainter& painter, const SelectionHandleView& view, QColor handle_stroke,
                             QColor handle_fill);

// A circle of `radius` × zoom filled with `fill`, with a ring `ring_width` × zoom wide; nothing when the
// radius or the zoom is not positive. Centre in image pixels.
void paint_circle_handle(QPainter& painter, const SelectionHandleView& view, double cx, double cy,
                         double radius, QColor fill, QColor ring, double ring_width);

// A 1 px segment between two image points.
void paint_handle_connector(QPainter& painter, const SelectionHandleView& view, double from_x, double from_y,
                            double to_x, double to_y, QColor color);

}  // namespace kestrova
