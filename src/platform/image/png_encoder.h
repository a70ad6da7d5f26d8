#pragma once
// The one PNG encoder (screenshots, scroll captures, the editor's exports). By default it writes the
// smallest lossless form the pixels allow: grey (1, 2, 4 or 8 bits), a palette of up to 256 colours (with
// tRNS where some are not opaque), grey with alpha, RGB or RGBA. The image is cut into bands of rows; each
// band is filtered and deflated on its own on the caller's worker pool, with the 32 KiB of filtered data
// before it as its dictionary, and the bands are joined with sync flushes into one zlib stream (one IDAT
// chunk a band). So the file is one valid PNG and the work runs on every core.
//
// The form is decided in the pass that reads the pixels: each band counts its colours as it reads them.
// A band that needs RGB or RGBA (more than 256 colours, not all grey) is encoded at once, and once one
// has shown the image needs RGB, the bands after it skip the count. A band that a narrower form may hold
// waits until every band is read and is then encoded in the image's form, its rows read again: those
// forms take a half to a third of RGB's work, so the second read never costs more than it saves. (Guessing
// grey instead costs a whole encoding per band when a coloured line comes late, a terminal's prompt.)
// The compressed bands are held until the form is known: memory is a few bands being encoded plus the
// compressed file.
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
// Which bytes of the pixels count: `Rgb` ignores byte 3 (every pixel is opaque), `Rgba` keeps it.
enum class PngChannels { Rgb, Rgba };
// `Smallest`: the smallest lossless colour type and bit depth; `AsGiven`: 8-bit RGB or RGBA as `channels`.
enum class PngColour : std::uint8_t { Smallest, AsGiven };

// Row filter applied to every row (PNG filter types), or `Adaptive`: each row takes the filter whose
// output has the least sum of absolute values (bytes read as signed), libpng's heuristic. Palette and
// grey below 8 bits take `None` whatever is asked, as libpng advises: their bytes are not magnitudes.
enum class PngFilter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4, Adaptive = 5 };

struct PngImageInfo {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PngSourceOrder order = PngSourceOrder::Bgra;
  PngChannels channels = PngChannels::Rgb;
};

// Chosen by measurement on text pages, a terminal, a UI window, a gradient, a grainy photo and a tall page
// (bench/png_encode_bench.cpp): at level 6 every file is within 1.04x of ImageMagick's default file (0.97
// to 1.03); levels 1 to 4 leave gradients and photos at 1.5x to 3x, whatever the filter. Full-colour bands
// choose zlib's strategy by their pieces' bytes, and at level 6 its search too (png_encoder.cpp).
struct PngEncodeOptions {
  int level = 6;  // zlib level, 1 to 9
  PngFilter filter = PngFilter::Adaptive;
  std::size_t band_bytes = 1u << 20;  // filtered bytes a band holds at most (at 4 bytes a pixel)
  PngColour colour = PngColour::Smallest;
};

// Gives rows [first, first + count) as `count` rows of width * 4 bytes, one after the other: either
// pointing into the caller's own image or filled into `scratch` (room for `count` rows). nullptr
// cancels the encoding. Called from several threads at once for different rows, and again for rows it
// gave before (a band's dictionary, a band encoded again in the image's form).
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
