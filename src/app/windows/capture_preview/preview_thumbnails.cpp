/*
 * Turns a screenshot file or a decoded video frame into a card picture and, on request, a blurred
 * copy. Both ways crop to thumbnail_crop's rectangle, scale, convert to premultiplied pixels and
 * end in with_blur. Several QImages here only wrap bytes held by a local buffer or by the caller,
 * so those bytes must outlive the last read through the wrapper.
 */
#include "app/windows/capture_preview/preview_thumbnails.h"

#include <cstdint>
#include <vector>

#include "app/render/blur.h"
#include "app/render/images.h"
#include "app/windows/capture_preview/preview_layout.h"
#include "platform/image/image_decode.h"

namespace kestrova {
namespace {

constexpr float kThumbnailBlur = 12;

// The wrappers that come in use another format, so the conversion gives the result pixels of its
// own; handing a wrapper back would leave it pointing at freed bytes.
QImage premultiplied(QImage image) {
  return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// `thumbnail` must be exactly 200 × 140, since the size is fixed here and not read from it. Four
// bytes a pixel leave no row padding, so the 112000 bytes copy in one piece. When no pixmap can be
// made the result is a null image.
QImage blurred_copy(const QImage& thumbnail) {
  render::RgbaImage small{kPreviewCardWidth, kPreviewCardHeight, {}};
  const QImage straight = thumbnail.convertToFormat(QImage::Format_RGBA8888);
  small.pixels.assign(straight.constBits(), straight.constBits() + straight.sizeInBytes());
  auto pixmap = render::rgba_to_pixmap_opt(small);
  if (!pixmap) return {};
  render::blur_canvas(*pixmap, kThumbnailBlur);
  const render::RgbaImage blurred = render::pixmap_to_rgba(*pixmap);
  return premultiplied(QImage(blurred.pixels.data(), kPreviewCardWidth, kPreviewCardHeight,
                              kPreviewCardWidth * 4, QImage::Format_RGBA8888));
}

// The centred 10 : 7 part of `whole` at 200 × 140. The part is scaled in place, never copied out first.
QImage cropped_thumbnail(const QImage& whole) {
  const QRect crop =
      thumbnail_crop(static_cast<std::uint32_t>(whole.width()), static_cast<std::uint32_t>(whole.height()));
  const int depth = whole.depth() / 8;
  // A view into `whole`: it starts at the crop's first pixel and keeps the full row stride, which
  // steps over the pixels at either side. For 1920 × 1080 at four bytes a pixel, the crop's x of
  // 188 starts 752 bytes in.
  const QImage part(whole.constBits() + static_cast<qsizetype>(crop.y()) * whole.bytesPerLine() +
                        static_cast<qsizetype>(crop.x()) * depth,
                    crop.width(), crop.height(), whole.bytesPerLine(), whole.format());
  return premultiplied(
      part.scaled(kPreviewCardWidth, kPreviewCardHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

PreviewThumbnail with_blur(QImage image, ThumbnailBlur blur) {
  PreviewThumbnail out;
  out.image = std::move(image);
  if (!out.image.isNull() && blur == ThumbnailBlur::Make) out.blurred = blurred_copy(out.image);
  return out;
}

}  // namespace

PreviewThumbnail decode_screenshot_thumbnail(const std::filesystem::path& path) {
  auto clipped = platform::decode_rgba_image_scaled(
      path.string(), kPreviewCardWidth, kPreviewCardHeight, [](platform::ImageSize stored) {
        const QRect crop = thumbnail_crop(stored.width, stored.height);
        return platform::ImageRect{static_cast<std::uint32_t>(crop.x()), static_cast<std::uint32_t>(crop.y()),
                                   static_cast<std::uint32_t>(crop.width()),
                                   static_cast<std::uint32_t>(crop.height())};
      });
  // A quarter turn from an orientation tag leaves a 140 × 200 picture: the codecs' road crops it again.
  if (clipped && clipped->width == kPreviewCardWidth && clipped->height == kPreviewCardHeight) {
    return with_blur(premultiplied(QImage(clipped->pixels.data(), kPreviewCardWidth, kPreviewCardHeight,
                                          kPreviewCardWidth * 4, QImage::Format_RGBA8888_Premultiplied)),
                     ThumbnailBlur::Make);
  }
  auto decoded = render::decode_image_file(path.string());
  if (!decoded || decoded->width == 0 || decoded->height == 0) return {};
  const std::vector<std::uint8_t> rgba = decoded->to_rgba8();
  const QImage whole(rgba.data(), static_cast<int>(decoded->width), static_cast<int>(decoded->height),
                     static_cast<qsizetype>(decoded->width) * 4, QImage::Format_RGBA8888);
  return with_blur(cropped_thumbnail(whole), ThumbnailBlur::Make);
}

PreviewThumbnail thumbnail_of_frame(const platform::DecodedVideoFrame& frame, ThumbnailBlur blur) {
  // The width is widened before the multiplication, so a huge frame cannot wrap round in 32 bits
  // and pass with too few bytes.
  if (!frame.bgra || frame.width == 0 || frame.height == 0 ||
      frame.bgra->size() < std::size_t{frame.width} * frame.height * 4)
    return {};
  // The decoder's BGRA bytes are Qt's ARGB32 on this little-endian machine.
  const QImage whole(frame.bgra->data(), static_cast<int>(frame.width), static_cast<int>(frame.height),
                     static_cast<qsizetype>(frame.width) * 4, QImage::Format_ARGB32);
  return with_blur(cropped_thumbnail(whole), blur);
}

}  // namespace kestrova
