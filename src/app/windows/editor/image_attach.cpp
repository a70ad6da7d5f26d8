/*
 * Filters picture files by extension, picks the side of an area nearest to a drop point, and reads
 * a picture into a data URL with its size, handing back the error's message when reading or
 * decoding fails.
 */
#include "app/windows/editor/image_attach.h"

#include <algorithm>
#include <span>

#include "app/render/images.h"
#include "platform/crypto/primitives.h"
#include "platform/fs/read_regular_file.h"

namespace kestrova {

bool is_attachable_image_path(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (ext.size() < 2) return false;
  ext.erase(0, 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "gif";
}

LayerEdge nearest_drop_edge(const QRectF& area, QPointF p) {
  // Written as !(x > 0) so that a NaN size is caught together with zero and negative ones before
  // the division.
  if (!(area.width() > 0) || !(area.height() > 0)) return LayerEdge::Right;
  // Distances are shares of the area's size, not pixels: in a 200 by 100 area at the origin, (30,
  // 20) gives gx 0.15 and gy 0.2, so Left wins though the top is closer in pixels.
  const double gx = (p.x() - area.x()) / area.width(), gy = (p.y() - area.y()) / area.height();
  const double d = std::min({gy, 1 - gy, gx, 1 - gx});
  if (gy == d) return LayerEdge::Top;
  if (1 - gy == d) return LayerEdge::Bottom;
  if (gx == d) return LayerEdge::Left;
  return LayerEdge::Right;
}

std::expected<AttachedImage, std::string> read_attached_image(const std::filesystem::path& path) {
  auto bytes = platform::read_regular_file(path, kMaxAttachedImageBytes);
  if (!bytes) return std::unexpected(bytes.error().message);
  const std::span<const std::uint8_t> data(reinterpret_cast<const std::uint8_t*>(bytes->data()),
                                           bytes->size());
  // Decoding serves as the check and gives the size; the URL keeps the undecoded bytes.
  auto decoded = render::decode_image_from_memory(data);
  if (!decoded) return std::unexpected(decoded.error().message);
  // The file's own bytes under the one media type layers are stored with.
  return AttachedImage{"data:image/png;base64," + platform::base64_encode(data),
                       static_cast<double>(decoded->width), static_cast<double>(decoded->height)};
}

}  // namespace kestrova
