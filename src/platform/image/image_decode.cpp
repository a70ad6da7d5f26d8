#include "platform/image/image_decode.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageIOHandler>
#include <QImageReader>
#include <QRect>
#include <QString>

#include "platform/image/bicubic_scale.h"
#include "platform/io/fd.h"

namespace kestrova::platform {
namespace {

struct FileRefusal {
  ImageDecodeFailure kind;
  std::string text;
};

// The bytes of a regular file. Opened with O_NONBLOCK so a FIFO without a writer cannot block the open;
// anything but a regular file is refused before a byte is read.
std::expected<QByteArray, FileRefusal> read_regular_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::unexpected(FileRefusal{ImageDecodeFailure::Unreadable, errno_text(errno)});
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0)
    return std::unexpected(FileRefusal{ImageDecodeFailure::Unreadable, errno_text(errno)});
  if (!S_ISREG(st.st_mode))
    return std::unexpected(FileRefusal{ImageDecodeFailure::NotRegularFile, "not a regular file"});
  if (static_cast<std::uint64_t>(st.st_size) > kMaxImageFileBytes) {
    return std::unexpected(FileRefusal{ImageDecodeFailure::NotRegularFile,
                                       fmt::format("larger than {} MiB", kMaxImageFileBytes >> 20)});
  }
  QByteArray bytes;
  for (;;) {
    char chunk[65536];
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(FileRefusal{ImageDecodeFailure::Unreadable, errno_text(errno)});
    if (n == 0) return bytes;
    if (static_cast<std::uint64_t>(bytes.size()) + static_cast<std::uint64_t>(n) > kMaxImageFileBytes) {
      return std::unexpected(FileRefusal{ImageDecodeFailure::NotRegularFile,
                                         fmt::format("larger than {} MiB", kMaxImageFileBytes >> 20)});
    }
    bytes.append(chunk, static_cast<qsizetype>(n));
  }
}

// A reader over the file's bytes in memory; the buffer lives as long as the reader.
struct ImageFile {
  QByteArray bytes;
  QBuffer buffer;
  QImageReader reader;
};

std::expected<std::unique_ptr<ImageFile>, FileRefusal> open_reader(const std::string& path) {
  raise_image_allocation_limit();
  auto bytes = read_regular_file(path);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  auto file = std::make_unique<ImageFile>();
  file->bytes = std::move(*bytes);
  file->buffer.setBuffer(&file->bytes);
  file->buffer.open(QIODevice::ReadOnly);
  file->reader.setDevice(&file->buffer);
  return file;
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
  auto file = open_reader(path);
  if (!file) return std::unexpected(fmt::format("Cannot read '{}': {}", path, file.error().text));
  QImageReader& reader = (*file)->reader;
  const QSize size = stored_size(reader);
  if (!size.isValid()) return std::unexpected(reader_error(reader));
  return ImageSize{static_cast<std::uint32_t>(size.width()), static_cast<std::uint32_t>(size.height())};
}

std::expected<GreyImage, ImageDecodeFailure> decode_grey_image(const std::string& path,
                                                               std::uint64_t max_pixels) {
  auto file = open_reader(path);
  if (!file) return std::unexpected(file.error().kind);
  QImageReader& reader = (*file)->reader;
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
                                                               std::uint32_t height, const ImageClip& clip) {
  auto file = open_reader(path);
  if (!file) return std::unexpected(fmt::format("Cannot read '{}': {}", path, file.error().text));
  QImageReader& reader = (*file)->reader;
  reader.setAutoTransform(true);
  QSize stored = stored_size(reader);
  if (clip) {
    if (!stored.isValid() || stored.isEmpty()) return std::unexpected(reader_error(reader));
    const ImageRect part = clip(
        ImageSize{static_cast<std::uint32_t>(stored.width()), static_cast<std::uint32_t>(stored.height())});
    if (part.width == 0 || part.height == 0 ||
        std::uint64_t{part.x} + part.width > static_cast<std::uint64_t>(stored.width()) ||
        std::uint64_t{part.y} + part.height > static_cast<std::uint64_t>(stored.height())) {
      return std::unexpected(std::string("The part to show lies outside the picture"));
    }
    // Qt clips before it scales; a format that cannot clip while decoding is clipped right after.
    reader.setClipRect(QRect(static_cast<int>(part.x), static_cast<int>(part.y), static_cast<int>(part.width),
                             static_cast<int>(part.height)));
    stored = QSize(static_cast<int>(part.width), static_cast<int>(part.height));
  }
  // Scaling down while decoding keeps a large JPEG from ever being held at full size.
  if (stored.isValid() && static_cast<std::uint32_t>(stored.width()) > width &&
      static_cast<std::uint32_t>(stored.height()) > height) {
    reader.setScaledSize(QSize(static_cast<int>(width), static_cast<int>(height)));
  }
  QImage image = reader.read();
  if (image.isNull()) return std::unexpected(reader_error(reader));
  // The size was worked out on the stored frame; a quarter turn from the orientation tag swaps it.
  if (reader.transformation() & QImageIOHandler::TransformationRotate90) std::swap(width, height);
  const bool shrinks = static_cast<std::uint32_t>(image.width()) > width &&
                       static_cast<std::uint32_t>(image.height()) > height;
  // Qt shrinks smoothly on its own, but enlarges through a QPainter, which needs the application's font:
  // on a worker thread racing the application object's start (the daemon's first request) it crashed.
  if (shrinks) {
    image = image.scaled(static_cast<int>(width), static_cast<int>(height), Qt::IgnoreAspectRatio,
                         Qt::SmoothTransformation);
  }
  image.convertTo(QImage::Format_RGBA8888_Premultiplied);
  if (image.isNull()) return std::unexpected(std::string("Not enough memory for the scaled image"));
  if (static_cast<std::uint32_t>(image.width()) != width ||
      static_cast<std::uint32_t>(image.height()) != height) {
    auto scaled = scale_rgba_bicubic(image.constBits(), static_cast<std::uint32_t>(image.width()),
                                     static_cast<std::uint32_t>(image.height()),
                                     static_cast<std::size_t>(image.bytesPerLine()), width, height);
    if (!scaled) return std::unexpected(std::string("The picture could not be scaled"));
    return RgbaImage{width, height, std::move(*scaled)};
  }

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
