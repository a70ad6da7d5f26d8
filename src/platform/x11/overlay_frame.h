#pragma once
// An overlay's picture of its display, read without MIT-SHM, and the dimming the server lays over the
// window in place.
//
// On a fresh buffer, reading a 4K display costs a page fault per 4 KiB page on both sides of a shared
// segment, slower than the read itself. Here the pixels come through the connection in short strips (the
// server answers each from a small buffer it reuses) into a private buffer of 2 MiB pages where the kernel
// grants them, so a fresh buffer costs a few faults instead of thousands.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "common/geometry/screen_rect.h"

namespace kestrova::platform {

// Reads the root window into its own memory over a connection of its own: no other thread reads from it,
// so a strip's answer costs no wake-up of another reader. Not thread-safe; kept between reads.
class FrameReader {
 public:
  static std::expected<std::unique_ptr<FrameReader>, std::string> open();
  ~FrameReader();
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // Reads `rect` (root coordinates, with every window over it): tightly packed 32-bit pixels, alpha
  // undefined, valid until the next read or `trim`.
  std::expected<const std::uint8_t*, std::string> read_root(const ScreenRect& rect);
  // Drops the memory; the connection stays.
  void trim();

 private:
  struct State;
  explicit FrameReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The RENDER picture format that draws into `window`; nullopt without the extension.
std::optional<std::uint32_t> window_picture_format(void* xcb_connection, std::uint32_t window);

// Lets `window` keep what lies under it when mapped (no background painted), until drawn into.
void keep_contents_under(void* xcb_connection, std::uint32_t window);

// Blends `argb` (a premultiplied 0xAARRGGBB colour) over the first `width` x `height` pixels of the mapped
// `window`, in the server. Only queued: a round trip puts it on screen.
void dim_window(void* xcb_connection, std::uint32_t window, std::uint32_t format, int width, int height,
                std::uint32_t argb);

}  // namespace kestrova::platform
