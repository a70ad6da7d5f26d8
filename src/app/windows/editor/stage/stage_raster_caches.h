#pragma once
// What one editor's stage raster jobs keep from one job to the next: the screenshot premultiplied, and the
// finished backgrounds at the last two composition sizes. The process-wide background cache keeps nothing
// above 24 MiB, so without these a 4K composition's blurred, grained background and its premultiplied
// screenshot would be made again on every job, a padding drag included.
//
// Any thread: each part has its own lock, held only to look up and store. The editor view owns it and
// shares it with its jobs; the view empties it when no stage raster is wanted, and it goes with the last
// job after the window closes.

#include <cstdint>
#include <memory>
#include <mutex>

#include "app/render/images.h"
#include "app/render/pixmap_pool.h"
#include "app/render/wallpaper.h"

namespace kestrova {

inline constexpr std::uint64_t kStageBackgroundBudget = std::uint64_t{128} << 20;

class StageRasterCaches {
 public:
  // `image` premultiplied: made on the first call for an image, kept for the next; none when it cannot be
  // converted.
  [[nodiscard]] std::shared_ptr<const render::ConvertedPixmap> decoded(
      const std::shared_ptr<const render::RgbaImage>& image);
  // Spare buffers for the jobs' compositions and kept backgrounds while a slider moves: at most two
  // buffers of the composition's size (about 37 MB each at 4K with a padding), emptied by `clear` and
  // whenever the stage rests (`EditorView`).
  const std::shared_ptr<render::PixmapPool> buffers = std::make_shared<render::PixmapPool>(2);
  // Only the grained background is kept: two sizes of it serve a slider moving to and fro.
  render::BackgroundCache backgrounds{{kStageBackgroundBudget, 2, false}, buffers};
  void clear();

 private:
  std::mutex mutex_;
  std::weak_ptr<const render::RgbaImage> source_;           // guarded by mutex_
  std::shared_ptr<const render::ConvertedPixmap> decoded_;  // guarded by mutex_; made from source_
};

// The composition in the display format in its own bytes, which the image then owns: red and blue traded
// places and it stays premultiplied (Format_ARGB32_Premultiplied, what the painter draws without converting),
// so a 4K stage raster needs no second 33 MB buffer, its page faults or an unpremultiply. Row-parallel. Any
// thread.
// With `buffers`, the bytes go back to them when the image is released. `AsMade` skips the pass: the
// image is in the pixmap's own order, Format_RGBA8888_Premultiplied.
enum class RasterOrder : std::uint8_t { Display, AsMade };
[[nodiscard]] render::DisplayImage display_image_in_place(
    render::Pixmap pixmap, std::shared_ptr<render::PixmapPool> buffers = nullptr,
    RasterOrder order = RasterOrder::Display);

}  // namespace kestrova
