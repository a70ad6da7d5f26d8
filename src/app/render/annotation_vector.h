#pragma once
// Paints one mark straight into a window as vector paths, the video frame letterboxed into `bounds`: the
// video editor's live drawing overlay (exports draw the same marks through the raster pipeline).
//
// UI thread only, inside the widget's paint event, through the caller's `QPainter` in widget coordinates.

#include <optional>

#include <QColor>
#include <QImage>
#include <QRectF>

#include "app/annotation/annotation.h"

namespace kestrova {

// A blurred or pixelated picture of a redaction, prepared by the caller, and where it lies in the frame.
struct RedactionPreview {
  QImage image;
  QRectF frame_rect;  // frame pixels
};

// Where the frame lands in `bounds`: scale and the window position of frame pixel (0, 0). None when
// nothing fits (an empty box or frame).
struct FrameFit {
  double scale = 0;
  QPointF origin;
};
[[nodiscard]] std::optional<FrameFit> fit_frame(QRectF bounds, double frame_width, double frame_height);

// Text and number marks paint nothing here.
void paint_annotation_vector(QPainter& painter, QRectF bounds, const Annotation* mark, double frame_width,
                             double frame_height, const RedactionPreview* redaction_preview,
                             QColor outline_color);

}  // namespace kestrova
