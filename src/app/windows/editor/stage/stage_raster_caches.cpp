/*
 * Keeps the premultiplied form of the last screenshot asked for, and wraps finished pixmaps as
 * display images without copying their bytes. decoded checks and stores under the mutex but
 * converts outside it, so a slow conversion does not hold up other threads. display_image_in_place
 * moves the pixmap into an owner that lives as long as the QImage, whose cleanup offers the buffer
 * back to the pool if that still exists.
 */
#include "app/windows/editor/stage/stage_raster_caches.h"

#include <QImage>
#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <utility>

#include "app/render/canvas.h"
#include "platform/thread/scoped_workers.h"

namespace kestrova {

namespace {
// The same object, not only the same address: a freed image's address may be reused by the next one.
bool same_image(const std::weak_ptr<const render::RgbaImage>& kept,
                const std::shared_ptr<const render::RgbaImage>& image) {
  // Neither owner ordering before the other means one shared control block, which the weak pointer
  // keeps from being reused. An empty weak pointer also matches an empty image, and expired()
  // rules that out.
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
  // Runs unlocked, so two threads asking for the same new image may both convert it. Each gets a
  // valid result and the later store is the one kept.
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
    // Both go under one lock, so decoded_ is not seen beside a source it was not made from.
    source_.reset();
    decoded_.reset();
  }
  render::clear_background_cache(backgrounds);
  buffers->clear();
}

namespace {
// Red and blue trade places, a pixel as one word (a loop that vectorises).
void swap_red_blue(std::uint8_t* pixels, std::size_t count) {
  static_assert(std::endian::native == std::endian::little, "bytes R, G, B, A are the word's low to high");
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t v;
    std::memcpy(&v, pixels + i * 4, 4);
    // Alpha and green stay where they are: 0xFF332211 becomes 0xFF112233.
    v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
    std::memcpy(pixels + i * 4, &v, 4);
  }
}
}  // namespace

render::DisplayImage display_image_in_place(render::Pixmap pixmap,
                                            std::shared_ptr<render::PixmapPool> buffers, RasterOrder order) {
  const std::uint32_t w = pixmap.width(), h = pixmap.height();
  // QImage takes int sizes, and a row's byte count must fit too. Larger pixmaps take the
  // converting path, which ignores `order` and `buffers`.
  if (w > INT_MAX / 4 || h > INT_MAX) return render::demultiply_rgba_to_bgra_parallel(pixmap);
  if (order == RasterOrder::Display) {
    const unsigned n = std::max(render::render_thread_count(w, h), 1u);
    // Rows per worker are rounded up and the number of workers follows from that, so none starts
    // past the end: 10 rows for 6 threads gives 2 each and 5 workers.
    const std::uint32_t per = (h + n - 1) / n;
    platform::run_scoped_workers((h + per - 1) / per, [&](std::size_t i) {
      const auto from = static_cast<std::uint32_t>(i) * per, to = std::min(h, from + per);
      swap_red_blue(pixmap.row(from), std::size_t{to - from} * w);
    });
  }
  struct Owner {
    render::Pixmap pixmap;
    // Held weakly so that an image still on screen does not keep the pool alive; once the pool is
    // gone the pixmap is simply freed.
    std::weak_ptr<render::PixmapPool> buffers;
  };
  // The bytes must stay put while the QImage uses them, so data() is taken from the pixmap after
  // its move into the owner. The cleanup function below deletes the owner.
  auto* owner = new Owner{std::move(pixmap), buffers};
  auto image = std::make_shared<QImage>(
      owner->pixmap.data(), static_cast<int>(w), static_cast<int>(h), qsizetype{w} * 4,
      order == RasterOrder::Display ? QImage::Format_ARGB32_Premultiplied
                                    : QImage::Format_RGBA8888_Premultiplied,
      [](void* held) {
        std::unique_ptr<Owner> owned(static_cast<Owner*>(held));
        if (auto kept = owned->buffers.lock()) kept->give_back(std::move(owned->pixmap));
      },
      owner);
  return {std::move(image), render::new_display_image_id()};
}

}  // namespace kestrova
