#pragma once
// The picture a text recognition reads: the capture enlarged so that its longer side is at least 650
// pixels (never made smaller), turned grey and sharpened, so small screen text reaches the size the
// recogniser reads best once the daemon has doubled it (to 1300 for a small capture).
//
// The steps, in order:
//  - resize with our separable Lanczos3 (radius 3 source pixels; edges repeat the border pixel), each pass
//    in 32-bit floats, rounded and clamped to 8 bits per channel after the second pass;
//  - grey = Rec. 601 luma, round(0.299 R + 0.587 G + 0.114 B) (alpha ignored: captures are opaque);
//  - blur a copy with the normalised 5-tap Gaussian of sigma 1.2, along the rows and then along the
//    columns (edges repeat the border pixel), each pass rounded to 8 bits;
//  - unsharp mask with threshold 1: g when |g - b| <= 1, else 2g - b clamped to 0..255.
//
// Pure functions and file work; any thread (the file steps block: background threads only).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

namespace kestrova {

struct GreyImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // row-major, no padding
};

// The prepared size of a `width` x `height` capture: s = max(650 / max(w, h, 1), 1), each side
// round(side * s) (halves away from zero), a result below 2 becomes 1. The daemon doubles it before
// recognition, so a 200 x 100 capture is read at 1300 x 650.
[[nodiscard]] std::pair<std::uint32_t, std::uint32_t> ocr_target_size(std::uint32_t width,
                                                                      std::uint32_t height);

// Lanczos3 resize of tightly packed 8-bit RGB to exactly `out_width` x `out_height`.
[[nodiscard]] std::vector<std::uint8_t> resize_rgb_lanczos3(const std::uint8_t* rgb, std::uint32_t width,
                                                            std::uint32_t height, std::uint32_t out_width,
                                                            std::uint32_t out_height);

// Every step above on tightly packed 8-bit RGB.
[[nodiscard]] GreyImage prepare_ocr_pixels(const std::uint8_t* rgb, std::uint32_t width,
                                           std::uint32_t height);

// "{stem}-processed.png" beside `capture` (the capture's own private folder); none without a usable stem.
[[nodiscard]] std::optional<std::filesystem::path> processed_image_path(const std::filesystem::path& capture);

// Decodes the capture, prepares it and writes it as a grey PNG at `processed_image_path`, created
// exclusively (an existing file there is never replaced). None when any step fails; a partial file is
// removed.
[[nodiscard]] std::optional<std::filesystem::path> prepare_ocr_image(const std::filesystem::path& capture);

}  // namespace kestrova
