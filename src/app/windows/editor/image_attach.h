#pragma once
// Pictures dropped on the editor canvas: which files may be attached, at which edge the drop lands, and
// reading one into a layer's data URL.

#include <expected>
#include <filesystem>
#include <string>

#include <QPointF>
#include <QRectF>

#include "app/annotation/editor_document.h"

namespace kestrova {

// Its extension, lower-cased, is "png", "jpg", "jpeg" or "gif".
[[nodiscard]] bool is_attachable_image_path(const std::filesystem::path& path);

// The side of `area` nearest to `p`; ties go top, bottom, left, right. An empty area gives the right.
[[nodiscard]] LayerEdge nearest_drop_edge(const QRectF& area, QPointF p);

// The largest picture file attached; larger ones, and anything that is not a regular file, are refused at
// once.
inline constexpr std::uint64_t kMaxAttachedImageBytes = std::uint64_t{512} << 20;

struct AttachedImage {
  std::string url;  // "data:image/png;base64,…" of the file's own bytes
  double width = 0, height = 0;
};

// Reads and decodes the file off the UI thread; an error when it is not a regular picture file. Any thread.
[[nodiscard]] std::expected<AttachedImage, std::string> read_attached_image(
    const std::filesystem::path& path);

}  // namespace kestrova
