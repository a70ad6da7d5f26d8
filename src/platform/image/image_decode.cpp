#include "platform/image/image_decode.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include <fcntl.h>
#include <fmt/format.h>
#include <png.h>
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
#include "platform/image/image_codecs.h"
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

// What a PNG read keeps across libpng's longjmp: touched through a pointer only, never a local of the
// function that calls setjmp, so an error mid-read leaves nothing indeterminate.
struct PngShrink {
  const QByteArray* bytes = nullptr;
  std::size_t offset = 0;
  std::vector<std::uint8_t> row;
  std::vector<std::uint32_t> sums, counts, column_of;
  RgbaImage out;
  bool done = false;
};

void read_png_bytes(png_structp png, png_bytep to, png_size_t count) {
  auto* state = static_cast<PngShrink*>(png_get_io_ptr(png));
  if (count > static_cast<std::size_t>(state->bytes->size()) - state->offset)
    png_error(png, "truncated file");
  std::memcpy(to, state->bytes->constData() + state->offset, count);
  state->offset += count;
}

// The box average of the part's rows into the wanted rows, each source pixel into the one target pixel it
// falls in. Sets `done` when every wanted row is made.
void shrink_png_into(png_structp png, png_infop info, const ImageRect& part, PngShrink* state) {
  if (setjmp(png_jmpbuf(png)) != 0) return;
  png_set_read_fn(png, state, read_png_bytes);
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  png_set_option(png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
  png_read_info(png, info);
  png_bytep exif = nullptr;
  png_uint_32 exif_size = 0;
  if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE ||
      png_get_eXIf_1(png, info, &exif_size, &exif) != 0 ||
      png_get_image_width(png, info) < std::uint64_t{part.x} + part.width ||
      png_get_image_height(png, info) < std::uint64_t{part.y} + part.height)
    return;
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_read_update_info(png, info);
  // Opaque pictures (every capture) stay three bytes a pixel: no alpha to add or to weigh by.
  const std::uint32_t channels = png_get_channels(png, info);
  if (channels != 3 && channels != 4) return;
  const std::uint32_t width = state->out.width, height = state->out.height;
  state->row.resize(std::size_t{png_get_image_width(png, info)} * channels);
  state->sums.assign(std::size_t{width} * 4, 0);
  state->counts.assign(width, 0);
  // Where each target column's source pixels end: a column is the run of pixels that fall in it.
  state->column_of.resize(width);
  for (std::uint32_t c = 0; c < width; ++c)
    state->column_of[c] = static_cast<std::uint32_t>((std::uint64_t{c} + 1) * part.width / width);
  state->out.pixels.assign(std::size_t{width} * height * 4, 0);
  std::uint32_t out_row = 0;
  auto finish_row = [&] {
    std::uint8_t* to = state->out.pixels.data() + std::size_t{out_row} * width * 4;
    for (std::size_t i = 0; i < state->sums.size(); ++i) {
      const std::uint32_t n = std::max<std::uint32_t>(state->counts[i / 4], 1);
      to[i] = static_cast<std::uint8_t>((state->sums[i] + n / 2) / n);
    }
    std::fill(state->sums.begin(), state->sums.end(), 0);
    std::fill(state->counts.begin(), state->counts.end(), 0);
  };
  for (std::uint32_t y = 0; y < part.y + part.height; ++y) {
    png_read_row(png, state->row.data(), nullptr);
    if (y < part.y) continue;
    const auto target = static_cast<std::uint32_t>(std::uint64_t{y - part.y} * height / part.height);
    if (target != out_row) finish_row(), out_row = target;
    const std::uint8_t* from = state->row.data() + std::size_t{part.x} * channels;
    std::uint32_t x = 0;
    for (std::uint32_t c = 0; c < width; ++c) {
      std::uint32_t r = 0, g = 0, b = 0, a = 0;
      const std::uint32_t end = state->column_of[c];
      if (channels == 3) {
        for (; x < end; ++x, from += 3) r += from[0], g += from[1], b += from[2];
        a = 255 * (end - (c == 0 ? 0 : state->column_of[c - 1]));
      } else {
        for (; x < end; ++x, from += 4) {  // premultiplied, as the result is
          const std::uint32_t alpha = from[3];
          r += (from[0] * alpha + 127) / 255, g += (from[1] * alpha + 127) / 255;
          b += (from[2] * alpha + 127) / 255, a += alpha;
        }
      }
      std::uint32_t* sum = &state->sums[std::size_t{c} * 4];
      sum[0] += r, sum[1] += g, sum[2] += b, sum[3] += a;
      state->counts[c] += end - (c == 0 ? 0 : state->column_of[c - 1]);
    }
  }
  finish_row();
  state->done = true;
}

// A PNG shrunk on the way in: rows streamed through libpng (checksums unchecked: a damaged file still
// fails on its data, and the check was a tenth of a 4K decode), those of `part` box-averaged straight
// into `width` x `height` premultiplied RGBA, rows below the part never read. None when the file is no
// plain PNG this can serve (interlaced, or with an orientation of its own): Qt's reader takes it then.
std::optional<RgbaImage> shrink_png_rows(const QByteArray& bytes, const ImageRect& part, std::uint32_t width,
                                         std::uint32_t height) {
  if (bytes.size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.constData()), 0, 8) != 0)
    return std::nullopt;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  PngShrink state;
  state.bytes = &bytes;
  state.out = RgbaImage{width, height, {}};
  if (info != nullptr) shrink_png_into(png, info, part, &state);
  png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  if (!state.done) return std::nullopt;
  return std::move(state.out);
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

std::optional<ImageSize> read_image_header_size(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  QByteArray bytes(static_cast<qsizetype>(kImageHeaderBytes), Qt::Uninitialized);
  qsizetype have = 0;
  while (have < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + have, static_cast<std::size_t>(bytes.size() - have));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    have += n;
  }
  bytes.truncate(have);
  // PNG's size is read here: Qt's reader goes through libpng's row limit and tells no size past a million.
  const std::span<const std::uint8_t> head(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                           static_cast<std::size_t>(have));
  if (const auto png = png_header_size(head)) return ImageSize{png->first, png->second};
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  const QSize size = stored_size(reader);
  if (!size.isValid()) return std::nullopt;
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
                                                               std::uint32_t height, const ImageClip& clip,
                                                               ScaleFilter enlarge) {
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
    if (part.width >= width && part.height >= height) {
      if (auto shrunk = shrink_png_rows((*file)->bytes, part, width, height)) return std::move(*shrunk);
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
    auto scaled = scale_rgba(image.constBits(), static_cast<std::uint32_t>(image.width()),
                             static_cast<std::uint32_t>(image.height()),
                             static_cast<std::size_t>(image.bytesPerLine()), width, height, enlarge);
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
