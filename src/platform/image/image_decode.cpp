#include "platform/image/image_decode.h"

#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include <QImage>
#include <QImageIOHandler>
#include <QImageReader>
#include <QString>

namespace kestrova::platform {
namespace {

QImageReader open_reader(const std::string& path) {
  raise_image_allocation_limit();
  return QImageReader(QString::fromStdString(path));
}

std::string reader_error(const QImageReader& reader) {
  std::string text = reader.errorString().toStdString();
  return text.empty() ? std::string("the image could not be decoded") : text;
}

// Qt gives a top-down BMP's height as negative (the header's sign): the stored size is its magnitude.
QSize stored_size(QImageReader& reader) {
  QSize size = reader.size();
  if (size.height() < 0 && size.width() > 0 && reader.format() == "bmp") size.setHeight(-size.height());
  return size;
}

}  // namespace

// Qt refuses images above 256 MiB of decoded pixels by default; our callers set their own limits, and an
// 8192 × 8192 RGBA image is just above Qt's.
void raise_image_allocation_limit() {
  static std::once_flag once;
  std::call_once(once, [] { QImageReader::setAllocationLimit(2048); });
}

std::expected<ImageSize, std::string> read_image_size(const std::string& path) {
  QImageReader reader = open_reader(path);
  const QSize size = stored_size(reader);
  if (!size.isValid()) return std::unexpected(reader_error(reader));
  return ImageSize{static_cast<std::uint32_t>(size.width()), static_cast<std::uint32_t>(size.height())};
}

std::expected<GreyImage, ImageDecodeFailure> decode_grey_image(const std::string& path,
                                                               std::uint64_t max_pixels) {
  QImageReader reader = open_reader(path);
  reader.setAutoTransform(false);
  const QSize size = stored_size(reader);
  if (!size.isValid() || size.isEmpty()) return std::unexpected(ImageDecodeFailure::Unreadable);
  const auto width = static_cast<std::uint64_t>(size.width());
  const auto height = static_cast<std::uint64_t>(size.height());
  if (width * height > max_pixels) return std::unexpected(ImageDecodeFailure::TooLarge);

  GreyImage grey;
  try {
    grey.pixels.resize(width * height);
  } catch (const std::bad_alloc&) {
    return std::unexpected(ImageDecodeFailure::Unreadable);
  }
  QImage image = reader.read();
  if (image.isNull()) return std::unexpected(ImageDecodeFailure::Unreadable);
  image.convertTo(QImage::Format_Grayscale8);
  if (image.isNull() || static_cast<std::uint64_t>(image.width()) != width ||
      static_cast<std::uint64_t>(image.height()) != height) {
    return std::unexpected(ImageDecodeFailure::Unreadable);
  }
  grey.width = static_cast<std::uint32_t>(width);
  grey.height = static_cast<std::uint32_t>(height);
  for (std::uint64_t y = 0; y < height; ++y) {
    std::memcpy(grey.pixels.data() + y * width, image.constScanLine(static_cast<int>(y)), width);
  }
  return grey;
}

std::expected<RgbaImage, std::string> decode_rgba_image_scaled(const std::string& path, std::uint32_t width,
                                                               std::uint32_t height) {
  QImageReader reader = open_reader(path);
  reader.setAutoTransform(true);
  QImage image = reader.read();
  if (image.isNull()) return std::unexpected(reader_error(reader));
  // The size was worked out on the stored frame; a quarter turn from the orientation tag swaps it.
  if (reader.transformation() & QImageIOHandler::TransformationRotate90) std::swap(width, height);
  if (static_cast<std::uint32_t>(image.width()) != width ||
      static_cast<std::uint32_t>(image.height()) != height) {
    image = image.scaled(static_cast<int>(width), static_cast<int>(height), Qt::IgnoreAspectRatio,
                         Qt::SmoothTransformation);
  }
  image.convertTo(QImage::Format_RGBA8888_Premultiplied);
  if (image.isNull()) return std::unexpected(std::string("Not enough memory for the scaled image"));

  RgbaImage rgba;
  rgba.width = static_cast<std::uint32_t>(image.width());
  rgba.height = static_cast<std::uint32_t>(image.height());
  const std::size_t row = std::size_t{rgba.width} * 4;
  try {
    rgba.pixels.resize(row * rgba.height);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("Not enough memory for the scaled image"));
  }
  for (std::uint32_t y = 0; y < rgba.height; ++y) {
    std::memcpy(rgba.pixels.data() + y * row, image.constScanLine(static_cast<int>(y)), row);
  }
  return rgba;
}

}  // namespace kestrova::platform
