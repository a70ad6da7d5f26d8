#pragma once
// Counting what a widget shows on the X server: the screen's own pixels are read back, so what is checked
// is what a user sees, after the window manager, the compositor of Qt and every paint.

#include <cstdlib>

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QScreen>
#include <QWidget>

namespace kestrova::test {

// How many pixels of `area` (in `widget`'s coordinates) are within `tolerance` per channel of `color`.
inline int shown_pixels_near(const QWidget& widget, const QRect& area, const QColor& color, int tolerance) {
  const QPoint at = widget.mapToGlobal(area.topLeft());
  const QImage shot = widget.screen()
                          ->grabWindow(0, at.x(), at.y(), area.width(), area.height())
                          .toImage()
                          .convertToFormat(QImage::Format_RGB32);
  int near = 0;
  for (int y = 0; y < shot.height(); ++y) {
    for (int x = 0; x < shot.width(); ++x) {
      const QColor c = shot.pixelColor(x, y);
      near += std::abs(c.red() - color.red()) <= tolerance &&
              std::abs(c.green() - color.green()) <= tolerance &&
              std::abs(c.blue() - color.blue()) <= tolerance;
    }
  }
  return near;
}

}  // namespace kestrova::test
