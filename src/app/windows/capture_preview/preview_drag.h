#pragma once
// What a screenshot card carries when it is dragged out of the capture preview: the capture's file as a
// one-item file list (and, for programs that take pictures rather than files, its PNG bytes, read only when
// a drop target asks for them), and the ghost that follows the pointer.
//
// Main thread only.

#include <filesystem>

#include <QColor>
#include <QImage>
#include <QMimeData>
#include <QPixmap>

namespace kestrova {

// The drag's data. The file is read when a target asks for "image/png", never when the drag starts: a large
// capture would hold the UI thread.
class PreviewDragData : public QMimeData {
 public:
  explicit PreviewDragData(std::filesystem::path path);

  [[nodiscard]] QStringList formats() const override;
  [[nodiscard]] bool hasFormat(const QString& mime_type) const override;

 protected:
  [[nodiscard]] QVariant retrieveData(const QString& mime_type, QMetaType type) const override;

 private:
  std::filesystem::path path_;
};

// The card's ghost: 200 x 140 logical pixels at `device_scale`, corners of radius 8, at 90 % opacity; the
// thumbnail fills it, or without one the box shows `empty` (the card's own colour behind a missing
// thumbnail).
[[nodiscard]] QPixmap preview_drag_ghost(const QImage& thumbnail, double device_scale, const QColor& empty);

}  // namespace kestrova
