/*
 * Quantises each RGBA frame to its own palette and hands it to giflib, which sends the encoded
 * bytes through a callback to the caller's stdio stream. The first add_frame, or finish if no
 * frame came, writes the header; then each frame goes out as a control extension, an image
 * descriptor with its colour table, and one line of indexes after another. A null handle marks the
 * writer as closed, and both public calls check it first.
 */
#include "platform/media/gif_writer.h"

#include <array>
#include <cstring>
#include <vector>

#include <gif_lib.h>

namespace kestrova::platform {
namespace {

// A short count from fwrite goes back to giflib unchanged; giflib compares it with the length it
// asked for and turns a difference into a write error.
int write_to_stream(GifFileType* gif, const GifByteType* bytes, int length) {
  auto* out = static_cast<std::FILE*>(gif->UserData);
  return static_cast<int>(std::fwrite(bytes, 1, static_cast<std::size_t>(length), out));
}

// GifErrorString gives null for a code it has no text for, and a std::string must not be built
// from null.
std::string gif_error(int code) {
  const char* text = GifErrorString(code);
  return text != nullptr ? text : "unknown GIF error";
}

// Owns the giflib handle but not the stream behind it. The four pixel buffers are sized once here
// and reused for each frame, so the frame size is fixed for the writer's life.
class GiflibWriter final : public GifWriter {
 public:
  GiflibWriter(GifFileType* gif, std::uint32_t width, std::uint32_t height)
      : gif_(gif), width_(width), height_(height) {
    const std::size_t pixels = std::size_t{width} * height;
    red_.resize(pixels);
    green_.resize(pixels);
    blue_.resize(pixels);
    indexes_.resize(pixels);
  }
  ~GiflibWriter() override {
    if (gif_ != nullptr) {
      int ignored = 0;
      // Closing writes a trailer; an unfinished file is the caller's to discard.
      EGifCloseFile(gif_, &ignored);
    }
  }

  std::expected<void, std::string> add_frame(std::span<const std::uint8_t> rgba,
                                             std::uint16_t delay) override {
    if (gif_ == nullptr) return std::unexpected("the writer is closed");
    const std::size_t pixels = red_.size();
    // The loop below indexes by pixel count alone, so this check keeps it in bounds: a 2 x 2 image
    // needs exactly 16 bytes.
    if (rgba.size() != pixels * 4) return std::unexpected("the frame has the wrong size");
    if (!header_written_) {
      if (auto header = write_header(); !header) return header;
    }
    // The quantiser takes one plane per channel. Pixel 1, for example, comes from bytes 4, 5 and
    // 6, and its alpha at byte 7 is skipped.
    for (std::size_t i = 0; i < pixels; ++i) {
      red_[i] = rgba[i * 4];
      green_[i] = rgba[i * 4 + 1];
      blue_[i] = rgba[i * 4 + 2];
    }
    // Median cut over the frame's whole histogram; no dithering, so still areas stay still between frames.
    std::array<GifColorType, 256> colours{};
    // Goes in as the most colours allowed and comes back as the number found. The full 256 entries
    // are passed on whatever it returns.
    int table_size = 256;
    if (GifQuantizeBuffer(width_, height_, &table_size, red_.data(), green_.data(), blue_.data(),
                          indexes_.data(), colours.data()) == GIF_ERROR) {
      return std::unexpected("the frame could not be quantised");
    }
    // A graphics control extension applies to the image that follows it, so it has to be written
    // before the image descriptor.
    GraphicsControlBlock control{};
    control.DisposalMode = DISPOSE_BACKGROUND;
    control.UserInputFlag = false;
    control.DelayTime = delay;
    control.TransparentColor = NO_TRANSPARENT_COLOR;
    std::array<GifByteType, 4> extension{};
    EGifGCBToExtension(&control, extension.data());
    if (EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, 4, extension.data()) == GIF_ERROR) return failure();
    // giflib wants a power-of-two table; the unused entries stay black.
    ColorMapObject* map = GifMakeMapObject(256, colours.data());
    if (map == nullptr) return std::unexpected("out of memory");
    const int placed =
        EGifPutImageDesc(gif_, 0, 0, static_cast<int>(width_), static_cast<int>(height_), false, map);
    // giflib makes its own copy of the map, so ours is freed before the result is checked and
    // neither path leaks it.
    GifFreeMapObject(map);
    if (placed == GIF_ERROR) return failure();
    for (std::uint32_t y = 0; y < height_; ++y) {
      if (EGifPutLine(gif_, indexes_.data() + std::size_t{y} * width_, static_cast<int>(width_)) ==
          GIF_ERROR) {
        return failure();
      }
    }
    return {};
  }

  std::expected<void, std::string> finish() override {
    if (gif_ == nullptr) return std::unexpected("the writer is closed");
    // A file without frames still gets its header, so the trailer never stands alone.
    if (!header_written_) {
      if (auto header = write_header(); !header) return header;
    }
    int error = 0;
    const int closed = EGifCloseFile(gif_, &error);
    // Cleared before the result is looked at: the handle is given up even when closing fails, and
    // the destructor must not close it again.
    gif_ = nullptr;
    if (closed == GIF_ERROR) return std::unexpected(gif_error(error));
    return {};
  }

 private:
  std::expected<void, std::string> failure() { return std::unexpected(gif_error(gif_->Error)); }

  std::expected<void, std::string> write_header() {
    // Set before the first write, so a header that failed halfway is not started a second time in
    // the same stream.
    header_written_ = true;
    // The version is part of the file's first bytes, so it must be chosen before the screen
    // descriptor is put.
    EGifSetGifVersion(gif_, true);
    if (EGifPutScreenDesc(gif_, static_cast<int>(width_), static_cast<int>(height_), 8, 0, nullptr) ==
        GIF_ERROR) {
      return failure();
    }
    // The application extension that makes viewers repeat the animation forever (count 0).
    static constexpr std::array<GifByteType, 11> kNetscape = {'N', 'E', 'T', 'S', 'C', 'A',
                                                              'P', 'E', '2', '.', '0'};
    static constexpr std::array<GifByteType, 3> kLoopForever = {1, 0, 0};
    if (EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(gif_, 11, kNetscape.data()) == GIF_ERROR ||
        EGifPutExtensionBlock(gif_, 3, kLoopForever.data()) == GIF_ERROR ||
        EGifPutExtensionTrailer(gif_) == GIF_ERROR) {
      return failure();
    }
    return {};
  }

  GifFileType* gif_;
  std::uint32_t width_, height_;
  bool header_written_ = false;
  std::vector<GifByteType> red_, green_, blue_, indexes_;
};

}  // namespace

std::expected<std::unique_ptr<GifWriter>, std::string> start_gif_writer(std::FILE* out, std::uint32_t width,
                                                                        std::uint32_t height) {
  if (width == 0 || height == 0) return std::unexpected("the image is empty");
  // GIF stores each side as an unsigned 16-bit number, so 65535 is the largest that fits.
  if (width > 65535 || height > 65535) return std::unexpected("the image is larger than 65535 pixels a side");
  int error = 0;
  GifFileType* gif = EGifOpen(out, write_to_stream, &error);
  if (gif == nullptr) return std::unexpected(gif_error(error));
  return std::make_unique<GiflibWriter>(gif, width, height);
}

}  // namespace kestrova::platform
