/*
 * Gives a drop target the capture as a file URL, set at construction, and as image/png bytes read
 * from disk only when asked for. The base class holds just the URL, so the three overrides must
 * agree on the PNG type. A separate function draws the picture shown during the drag.
 */
#include "app/windows/capture_preview/preview_drag.h"

#include <cmath>
#include <cstdint>

#include <QPainter>
#include <QPainterPath>
#include <QUrl>

#include "app/windows/capture_preview/preview_layout.h"
#include "platform/fs/read_regular_file.h"

namespace kestrova {
namespace {

constexpr auto kPng = "image/png";
constexpr auto kUriList = "text/uri-list";
// A capture larger than this goes out as its path only.
constexpr std::uint64_t kLargestPngOffered = std::uint64_t{256} << 20;

}  // namespace

PreviewDragData::PreviewDragData(std::filesystem::path path) : path_(std::move(path)) {
  setUrls({QUrl::fromLocalFile(QString::fromStdString(path_.string()))});
}

QStringList PreviewDragData::formats() const {
  return {kUriList, kPng};
}

bool PreviewDragData::hasFormat(const QString& mime_type) const {
  return mime_type == kPng || QMimeData::hasFormat(mime_type);
}

QVariant PreviewDragData::retrieveData(const QString& mime_type, QMetaType type) const {
  if (mime_type != kPng) return QMimeData::retrieveData(mime_type, type);
  auto bytes = platform::read_regular_file(path_, kLargestPngOffered);
  // A failed read yields an empty variant; the URL is still there for the target to use.
  if (!bytes) return {};
  // QByteArray copies the data, so the result outlives the local buffer.
  return QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size()));
}

QPixmap preview_drag_ghost(const QImage& thumbnail, double device_scale, const QColor& empty) {
  // Zero, negative, infinite and NaN scales all fall back to 1, which keeps the pixel size usable.
  const double scale = device_scale > 0 && std::isfinite(device_scale) ? device_scale : 1.0;
  const QSize pixels(static_cast<int>(std::lround(kPreviewCardWidth * scale)),
                     static_cast<int>(std::lround(kPreviewCardHeight * scale)));
  QImage ghost(pixels, QImage::Format_ARGB32_Premultiplied);
  // Set before the painter opens, so the drawing below works in card units at any scale.
  ghost.setDevicePixelRatio(scale);
  ghost.fill(Qt::transparent);
  QPainter p(&ghost);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF box(0, 0, kPreviewCardWidth, kPreviewCardHeight);
  QPainterPath rounded;
  rounded.addRoundedRect(box, 8, 8);
  p.setClipPath(rounded);
  p.setOpacity(0.9);
  if (thumbnail.isNull()) {
    p.fillRect(box, empty);
  } else {
    p.drawImage(box, thumbnail);
  }
  // The painter must let go of the image before it is moved from.
  p.end();
  return QPixmap::fromImage(std::move(ghost));
}

}  // namespace kestrova
