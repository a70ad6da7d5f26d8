#pragma once
// The one PNG encoder of the daemon (screenshots and scroll captures). 8 bits per channel, RGB for an
// opaque image (alpha dropped) or RGBA. The image is cut into bands of rows; each band is filtered and
// deflated on its own on the caller's worker pool, with the 32 KiB of filtered data before it as its
// dictionary, and the bands are joined with sync flushes into one zlib stream (one IDAT chunk a band).
// So the file is one valid PNG, the work runs on every core, and memory stays a few bands whatever the
// height.
//
// Thread: the caller's; `read_rows` is called from the pool's threads, several at once for different rows.
// The encoder writes only through `write`, on the caller's thread, in file order.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "platform/thread/worker_pool.h"

namespace kestrova::platform {

enum class PngSourceOrder { Bgra, Rgba };  // the byte order of the 4-byte pixels handed in
enum class PngChannels { Rgb, Rgba };      // what the file stores

// Row filter applied to every row (PNG filter types), or `Adaptive`: each row takes the filter whose
// output has the least sum of absolute values (bytes read as signed), libpng's heuristic.
enum class PngFilter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4, Adaptive = 5 };

struct PngImageInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PngSourceOrder order = PngSourceOrder::Bgra;
  PngChannels channels = PngChannels::Rgb;
};

// Chosen by measurement on text pages, a UI card, gradients and a grainy photo (bench/png_encode_bench.cpp):
// at level 6 every file is within 1.00x of libpng's defaults (0.96 to 1.00) in under half its time;
// levels 1 to 4 leave gradients and photos at 1.5x to 3x, whatever the filter.
struct PngEncodeOptions {
  int level = 6;  // zlib level, 1 to 9
  PngFilter filter = PngFilter::Adaptive;
  std::size_t band_bytes = 1u << 20;  // filtered bytes a band holds at most
};

// Gives rows [first, first + count) as `count` rows of width * 4 bytes, one after the other: either
// pointing into the caller's own image or filled into `scratch` (room for `count` rows). nullptr
// cancels the encoding. Called from several threads at once for different rows.
using PngRowReader =
    std::function<const std::uint8_t*(std::uint32_t first, std::uint32_t count, std::uint8_t* scratch)>;
// Takes the encoded bytes in file order; an error is the system's text.
using PngByteWriter = std::function<std::expected<void, std::string>(std::span<const std::uint8_t>)>;

enum class PngEnd { Written, Cancelled };

// Encodes the whole image, its bands on `pool` (on the calling thread when the pool has no thread).
// Errors: the writer's text, "The image has no pixels", "The image is too large for PNG" (a side of 2^31
// or more), "The image row is too long to encode" (beyond 2^26 pixels), "Not enough memory to encode the
// image". After a cancel or an error the bytes written so far are no PNG.
[[nodiscard]] std::expected<PngEnd, std::string> encode_png(WorkerPool& pool, const PngImageInfo& info,
                                                            const PngRowReader& read_rows,
                                                            const PngByteWriter& write,
                                                            const PngEncodeOptions& options = {});

// True when every alpha byte (byte 3 of each 4-byte pixel) is 255.
[[nodiscard]] bool all_opaque(const std::uint8_t* pixels, std::size_t pixel_count);

}  // namespace kestrova::platform
