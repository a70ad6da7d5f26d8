#include "app/editor/stage_raster_caches.h"

namespace kestrova {

namespace {
// The same object, not only the same address: a freed image's address may be reused by the next one.
bool same_image(const std::weak_ptr<const render::RgbaImage>& kept,
                const std::shared_ptr<const render::RgbaImage>& image) {
  return !kept.owner_before(image) && !image.owner_before(kept) && !kept.expired();
}
}  // namespace

std::shared_ptr<const render::ConvertedPixmap> StageRasterCaches::decoded(
    const std::shared_ptr<const render::RgbaImage>& image) {
  if (!image) return nullptr;
  {
    std::lock_guard lock(mutex_);
    if (decoded_ && same_image(source_, image)) return decoded_;
  }
  auto converted = render::rgba_to_pixmap(*image);
  if (!converted) return nullptr;
  auto shared = std::make_shared<const render::ConvertedPixmap>(std::move(*converted));
  std::lock_guard lock(mutex_);
  source_ = image;
  decoded_ = shared;
  return shared;
}

void StageRasterCaches::clear() {
  {
    std::lock_guard lock(mutex_);
    source_.reset();
    decoded_.reset();
  }
  render::clear_background_cache(backgrounds);
}

}  // namespace kestrova
