#pragma once
// The editor's image decoders: PNG (libpng), JPEG (libjpeg-turbo), WebP (libwebp), TIFF (libtiff), GIF
// (giflib, first image only), OpenEXR, QOI (qoi.h), BMP and Radiance HDR (stb_image), chosen by the file's
// signature, never by its name. TGA has no signature and is refused as unknown. Every decoder checks its
// header against the allocation budget before it allocates pixels, and an embedded ICC profile is applied
// with lcms2 so the pixels come out sRGB. Any thread; nothing is shared between calls.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kestrova::platform {

// At most this many bytes are allocated for the pixels of one image.
inline constexpr std::uint64_t kImageDecodeBudget = std::uint64_t{512} << 20;
// No side may be longer than this many pixels: a 1 × 100,000,000 strip fits the byte budget, but showing it
// means thousands of display tiles fitted and painted on the UI thread. The largest row a capture writes.
inline constexpr std::uint64_t kMaxImageSide = std::uint64_t{1} << 20;
// A larger file cannot hold a picture within the budget; it is refused before it is read.
inline constexpr std::uint64_t kMaxImageFileSize = kImageDecodeBudget;

enum class ImageFormat : std::uint8_t { Png, Jpeg, Webp, Tiff, Gif, Bmp, Hdr, Qoi, Exr };

enum class ImageDecodeErrorKind : std::uint8_t {
  UnknownFormat,  // no decoder knows the signature
  Limits,         // the header asks for more than the budget
  Decoding,       // the codec refused the data
  Io,             // the file could not be read (or is not a regular file)
};

struct ImageDecodeError {
  ImageDecodeErrorKind kind;
  std::string message;
};

// Four channels (red, green, blue, alpha, straight) at 8 or 16 bits, or 32-bit floats, rows top to bottom.
struct DecodedImage {
  enum class Depth : std::uint8_t { U8, U16, F32 };
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Depth depth = Depth::U8;
  bool grey = false;               // the source was grey (R = G = B)
  std::vector<std::uint8_t> data;  // width × height × 4 channels; U16 and F32 in native byte order

  // The codec's conversion to 8 bits: 16-bit values rounded (v × 255 / 65535), floats clamped to 0..1.
  [[nodiscard]] std::vector<std::uint8_t> to_rgba8() const;
};

[[nodiscard]] std::optional<ImageFormat> guess_image_format(std::span<const std::uint8_t> bytes);
// The width and height a PNG's header states, when `bytes` start like a PNG.
[[nodiscard]] std::optional<std::pair<std::uint32_t, std::uint32_t>> png_header_size(
    std::span<const std::uint8_t> bytes);

// The size a header states, checked before anything is allocated for it: no pixels is a Decoding error,
// a side above kMaxImageSide a Limits error whose message names the size. Any thread.
[[nodiscard]] std::expected<void, ImageDecodeError> check_image_dimensions(std::uint64_t width,
                                                                           std::uint64_t height);

// Decodes `bytes` as the format its signature names, at most kImageDecodeBudget bytes for its pixels, and
// converts an embedded RGB ICC profile to sRGB (grey images and other profiles keep their pixels).
// `for_editor` asks for the editor's 8-bit pixels: an RGB PNG as RGBA with a third more budget (its own
// capture), and a 16-bit PNG without a colour profile scaled to 8 bits by libpng, rounded as `to_rgba8`
// rounds, instead of through 16-bit pixels.
[[nodiscard]] std::expected<DecodedImage, ImageDecodeError> decode_image_bytes(
    std::span<const std::uint8_t> bytes, bool for_editor = false);

// Pixels to encode as JPEG: rows of straight RGBA, `stride` bytes apart (at least width × 4).
struct JpegEncodeInput {
  std::span<const std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;
  int quality = 92;  // 1..100 by libjpeg's usual scaling of the standard tables; clamped
};

// A baseline JPEG of the colour bytes (alpha dropped, nothing blended: transparent black stays black) with
// libjpeg's default 4:2:0 chroma subsampling, at most 65500 pixels a side. The editor's output uses quality
// 92, the history thumbnails 80. Errors are libjpeg's text, or the size check's.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg(const JpegEncodeInput& input);

// Reads a whole regular file of at most kMaxImageFileSize bytes; anything else (a FIFO, a device, a
// directory, a larger file) is an Io error, opened without blocking so that a FIFO never hangs the caller.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, ImageDecodeError> read_regular_file(
    const std::string& path);

// The file's modification time in nanoseconds, when it is a regular file whose metadata can be read.
[[nodiscard]] std::optional<std::int64_t> regular_file_mtime(const std::string& path);

}  // namespace kestrova::platform
