#pragma once
// An animated GIF written frame by frame: GIF89a, repeating forever, each frame the whole image at the
// top-left with a colour table of its own (at most 256 colours, median cut over every pixel of the frame,
// no dithering), no transparent colour, disposal "restore to background". The bytes go to a stdio stream
// the caller owns (and commits or discards).
//
// Thread: one thread at a time.

#include <cstdint>
#include <cstdio>
#include <expected>
#include <memory>
#include <span>
#include <string>

namespace kestrova::platform {

class GifWriter {
 public:
  virtual ~GifWriter() = default;
  // A width × height RGBA frame (alpha ignored) shown for `delay` hundredths of a second. The first frame
  // also writes the header and the loop extension.
  [[nodiscard]] virtual std::expected<void, std::string> add_frame(std::span<const std::uint8_t> rgba,
                                                                   std::uint16_t delay) = 0;
  // Writes the trailer; the stream stays open.
  [[nodiscard]] virtual std::expected<void, std::string> finish() = 0;
};

// Errors: "the image is larger than 65535 pixels a side", "the image is empty".
[[nodiscard]] std::expected<std::unique_ptr<GifWriter>, std::string> start_gif_writer(std::FILE* out,
                                                                                      std::uint32_t width,
                                                                                      std::uint32_t height);

}  // namespace kestrova::platform
