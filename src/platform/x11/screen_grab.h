#pragma once
// Reading pixels of the root window into BGRA memory.
//
// `ScreenGrabber` is one display's capture "device": its own X connection and an MIT-SHM segment sized
// to the display, reused between grabs and released by `trim`; for freezes also a server pixmap holding
// the last whole-display grab, which a window can show without its pixels crossing the socket again. Not
// thread-safe: the owner serialises use (the frame source holds the device's lock for a whole grab or trim).
// The pointer is never in the image: the X server does not draw it into the root window's contents.
//
// `plain_grab_rect` is the path without shared memory (remote servers, a failed segment): a plain
// GetImage over an X connection of its own, opened per call, so a grab that hangs in the server holds up
// no other caller.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "common/geometry/screen_rect.h"
#include "common/image/captured_pixels.h"

namespace kestrova::platform {

class ScreenGrabber {
 public:
  // Opens the connection and checks MIT-SHM and the root's pixel format; error text otherwise.
  static std::expected<std::unique_ptr<ScreenGrabber>, std::string> open();
  ~ScreenGrabber();
  ScreenGrabber(const ScreenGrabber&) = delete;
  ScreenGrabber& operator=(const ScreenGrabber&) = delete;

  // Makes sure a segment of at least `bytes` exists (sized to the display, so later grabs reuse it).
  std::expected<void, std::string> prepare(std::size_t bytes);
  // Reads `rect` (root coordinates, inside the root window) into the segment: tightly packed 32-bit
  // pixels, alpha undefined, valid until the next call. Call `prepare` with at least the rect's size first.
  std::expected<const std::uint8_t*, std::string> read_root(const ScreenRect& rect);
  // The same from any drawable of the server (a window's composite pixmap), `rect` in its coordinates.
  std::expected<const std::uint8_t*, std::string> read_drawable(std::uint32_t drawable,
                                                                const ScreenRect& rect);

  // Sends the segment's first `width` x `height` pixels (the last read) to the grabber's picture pixmap,
  // made or resized as needed, and returns its id. Server-side only: call `finish_picture` before another
  // connection uses the pixmap. Valid until the next call or `trim`.
  std::expected<std::uint32_t, std::string> send_picture(std::uint32_t width, std::uint32_t height);
  // Returns once the server has filled the picture; false when the connection is lost.
  bool finish_picture();
  // Whether a picture of that size exists (it is paged in: it was filled once).
  [[nodiscard]] bool holds_picture(std::uint32_t width, std::uint32_t height) const;

  // Drops the shared-memory segment and the picture; the next grab makes new ones.
  void trim();
  // Whether a segment is held (tests), and the bytes held by the segment and the picture (0 when none).
  [[nodiscard]] bool holds_segment() const;
  [[nodiscard]] std::size_t held_bytes() const;

 private:
  struct State;
  explicit ScreenGrabber(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// A plain GetImage of `rect` (inside the root window), alpha forced to 255. Error text on failure.
std::expected<CapturedPixels, std::string> plain_grab_rect(const ScreenRect& rect);

// Copies `pixel_count` 32-bit pixels from `src` to `dst`, setting alpha to 255 (X leaves it undefined).
void copy_opaque(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixel_count);

}  // namespace kestrova::platform
