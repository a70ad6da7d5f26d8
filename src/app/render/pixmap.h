#pragma once
// The pixel buffers of the raster pipeline. A pixmap is width × height pixels of 4 bytes (red, green, blue,
// alpha), premultiplied (each colour byte at most the alpha byte), rows top to bottom without padding. A
// coverage mask is one byte a pixel in the same row order (0 outside, 255 inside). Plain values: one owner,
// any thread.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <utility>

namespace kestrova::render {

// Bytes above which no pixmap or mask is made: a hand-edited size or aspect ratio would otherwise ask for an
// overcommitted allocation that kills the process when first touched.
inline constexpr std::uint64_t kMaxPixelBytes = std::uint64_t{1} << 31;

namespace detail {
struct FreeDeleter {
  void operator()(std::uint8_t* p) const noexcept { std::free(p); }
};
using Bytes = std::unique_ptr<std::uint8_t[], FreeDeleter>;
// Zeroed bytes, or null when `count` exceeds the limit or memory cannot be had.
[[nodiscard]] inline Bytes zeroed_bytes(std::uint64_t count) {
  if (count > kMaxPixelBytes) return nullptr;
  return Bytes(static_cast<std::uint8_t*>(std::calloc(count == 0 ? 1 : count, 1)));
}
// The same, left as malloc gives them: for a caller that writes every byte.
[[nodiscard]] inline Bytes unset_bytes(std::uint64_t count) {
  if (count > kMaxPixelBytes) return nullptr;
  return Bytes(static_cast<std::uint8_t*>(std::malloc(count == 0 ? 1 : count)));
}
}  // namespace detail

// The byte order of a view's pixels. Pixmaps are RGBA; a decoded video frame may be handed over as the
// decoder gave it, blue first, which the 2D painter draws several times faster than RGBA.
enum class PixelOrder : std::uint8_t { Rgba, Bgra };

struct PixmapView {
  const std::uint8_t* data = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelOrder order = PixelOrder::Rgba;
};

// A plane's bytes as malloc gave them, with their allocated size (a pool keeps them for the next plane).
struct PixelStorage {
  detail::Bytes bytes;
  std::uint64_t capacity = 0;
};

// `BytesPerPixel` 4: a pixmap; 1: a coverage mask.
template <unsigned BytesPerPixel>
class PixelPlane {
 public:
  // A zeroed plane; none for a zero side, a size whose bytes exceed kMaxPixelBytes (computed without
  // overflow) or no memory.
  [[nodiscard]] static std::optional<PixelPlane> create(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) return std::nullopt;
    const std::uint64_t count = std::uint64_t{width} * height * BytesPerPixel;
    auto bytes = detail::zeroed_bytes(count);
    if (!bytes) return std::nullopt;
    return PixelPlane(std::move(bytes), width, height, count);
  }
  // As `create`, its bytes left unset: for a caller that writes every one (zeroing fresh pages, or bytes
  // glibc hands back from its heap, costs as much as a copy).
  [[nodiscard]] static std::optional<PixelPlane> create_unset(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) return std::nullopt;
    const std::uint64_t count = std::uint64_t{width} * height * BytesPerPixel;
    auto bytes = detail::unset_bytes(count);
    if (!bytes) return std::nullopt;
    return PixelPlane(std::move(bytes), width, height, count);
  }
  // A plane over `storage`, its bytes as they are; none for a zero side, a size above kMaxPixelBytes or
  // storage smaller than the plane.
  [[nodiscard]] static std::optional<PixelPlane> adopt(PixelStorage storage, std::uint32_t width,
                                                       std::uint32_t height) {
    const std::uint64_t count = std::uint64_t{width} * height * BytesPerPixel;
    if (width == 0 || height == 0 || count > kMaxPixelBytes || !storage.bytes || storage.capacity < count)
      return std::nullopt;
    return PixelPlane(std::move(storage.bytes), width, height, storage.capacity);
  }
  // The bytes, leaving the plane empty (no pixels, zero sides).
  [[nodiscard]] PixelStorage release_storage() && {
    width_ = height_ = 0;
    return {std::move(bytes_), std::exchange(capacity_, 0)};
  }
  [[nodiscard]] std::optional<PixelPlane> clone() const {
    auto copy = create_unset(width_, height_);
    if (copy) std::copy_n(data(), byte_size(), copy->data());
    return copy;
  }

  [[nodiscard]] std::uint32_t width() const { return width_; }
  [[nodiscard]] std::uint32_t height() const { return height_; }
  [[nodiscard]] std::size_t stride() const { return std::size_t{width_} * BytesPerPixel; }
  [[nodiscard]] std::size_t byte_size() const { return stride() * height_; }
  [[nodiscard]] std::uint8_t* data() { return bytes_.get(); }
  [[nodiscard]] const std::uint8_t* data() const { return bytes_.get(); }
  [[nodiscard]] std::uint8_t* row(std::uint32_t y) { return data() + y * stride(); }
  [[nodiscard]] const std::uint8_t* row(std::uint32_t y) const { return data() + y * stride(); }
  [[nodiscard]] PixmapView view() const requires(BytesPerPixel == 4) { return {data(), width_, height_}; }

 private:
  PixelPlane(detail::Bytes bytes, std::uint32_t width, std::uint32_t height, std::uint64_t capacity)
      : bytes_(std::move(bytes)), width_(width), height_(height), capacity_(capacity) {}

  detail::Bytes bytes_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::uint64_t capacity_ = 0;  // bytes allocated, at least byte_size()
};

using Pixmap = PixelPlane<4>;
using Mask = PixelPlane<1>;

}  // namespace kestrova::render
