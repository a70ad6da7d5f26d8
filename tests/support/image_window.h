#pragma once
// A window that shows a screenshot: the decoded image (through the image cache it is given, the
// application's) and its own 4K copy for painting, as a viewer of a 4K capture holds them. It deletes itself
// when closed.

#include <memory>
#include <string>

#include <QImage>
#include <QPainter>
#include <QSize>
#include <QWidget>

#include "app/render/images.h"

namespace kestrova::test {

class ImageWindow : public QWidget {
 public:
  ImageWindow(render::ImageCache& images, const std::string& path, QSize size)
      : pixels_(render::decode_image_cached(images, path)),
        shown_(3840, 2160, QImage::Format_ARGB32_Premultiplied) {
    shown_.fill(Qt::darkCyan);
    setAttribute(Qt::WA_DeleteOnClose);
    resize(size);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.drawImage(rect(), shown_);
  }

 private:
  std::shared_ptr<const render::Pixmap> pixels_;
  QImage shown_;
};

}  // namespace kestrova::test
