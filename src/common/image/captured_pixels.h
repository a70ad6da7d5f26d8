#pragma once
// One captured image in memory: 4 bytes per pixel in the order blue, green, red, alpha, rows top to
// bottom, no padding (row length = width * 4). `rect` is the screen rectangle the image stands for.
//
// The buffer is allocated without zeroing: every capture writes each byte, and a 4K frame is 33 MB.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>

#include "common/geometry/screen_rect.h"

namespace kestrova {

struct CapturedPixels {
  std::unique_ptr<std::uint8_t[]> pixels;
  ScreenRect rect;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  [[nodiscard]] std::size_t stride() const { return std::size_t{width} * 4; }
  [[nodiscard]] std::size_t byte_size() const { return stride() * height; }
  [[nodiscard]] std::uint8_t* row(std::uint32_t y) { return pixels.get() + y * stride(); }
  [[nodiscard]] const std::uint8_t* row(std::uint32_t y) const { return pixels.get() + y * stride(); }

  // An uninitialised image of that size; nullopt when the memory cannot be had.
  static std::optional<CapturedPixels> allocate(std::uint32_t width, std::uint32_t height, ScreenRect rect) {
    CapturedPixels out;
    out.width = width;
    out.height = height;
    out.rect = rect;
    std::size_t size = out.byte_size();
    out.pixels.reset(new (std::nothrow) std::uint8_t[size == 0 ? 1 : size]);
    if (!out.pixels) return std::nullopt;
    return out;
  }
};

}  // namespace kestrova
