#include "platform/image/png_deflate.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>

namespace kestrova::platform {
namespace {

constexpr const char* kNoMemory = "Not enough memory to encode the image";

// Full-colour pixels are of two kinds. Drawn ones (flat areas, gradients, text) shrink by deflate's
// matches; there the search takes matches up to deflate's longest, 258 bytes, not level 6's 128 (a
// gradient's rows repeat each other shifted by a little: 3 % smaller for 4 % more time). A photo's
// filtered bytes are dense: deflate's short matches cost more bits than the literals they replace.
// Z_FILTERED drops those, and a short search (32 candidates, not 128) loses little there; on a grainy
// photo even that does not beat Z_RLE's literals (runs for flat stretches), which take a third of the
// time. So a full-colour band is deflated in pieces: the first piece whose bytes are dense (a Huffman
// code of their own frequencies takes more than kDenseBits a byte) is deflated with Z_FILTERED and its
// bits counted, which chooses how the band's dense pieces after it are deflated. The other pieces keep
// the full search.
constexpr std::size_t kPieceBytes = 65536;
constexpr double kDenseBits = 2.0;
// Z_FILTERED's bits on the first dense piece over the literal code's: from kRunsFrom, Z_RLE's literals
// are as small for a third of the time; below kDrawnBelow the piece was drawn after all (a busy pattern
// that repeats) and the full search pays. Photos measure 0.95 to 1.02, drawn pictures 0.01 to 0.25, a
// photo beside flat windows between.
constexpr double kRunsFrom = 1.0;
constexpr double kDrawnBelow = 0.5;

// The bits a Huffman code of the bytes' own frequencies takes, counting at least one a byte; estimated
// from every 11th byte (prime to the 3 or 4 bytes of a pixel, so every channel counts).
double literal_bits(const std::uint8_t* data, std::size_t n) {
  constexpr std::size_t kStride = 11;
  std::array<std::uint32_t, 256> count{};
  for (std::size_t i = 0; i < n; i += kStride) ++count[data[i]];
  const std::size_t samples = (n + kStride - 1) / kStride;
  double bits = 0;
  for (std::uint32_t c : count) {
    if (c > 0) bits += c * std::max(1.0, std::log2(static_cast<double>(samples) / c));
  }
  return bits * static_cast<double>(n) / static_cast<double>(samples);
}

enum class Coding { Matches, ShortMatches, Runs };

// Deflates the input after it in `coding` (a change ends the block). zlib's level 6 searches with good
// 8, lazy 16, nice 128, chain 128; other levels keep their own search.
bool set_coding(z_stream& z, int level, Coding coding) {
  const int strategy = coding == Coding::Runs           ? Z_RLE
                       : coding == Coding::ShortMatches ? Z_FILTERED
                                                        : Z_DEFAULT_STRATEGY;
  if (deflateParams(&z, level, strategy) != Z_OK) return false;
  if (level == 6 && coding == Coding::Matches) deflateTune(&z, 8, 16, 258, 128);
  if (level == 6 && coding == Coding::ShortMatches) deflateTune(&z, 8, 16, 128, 32);
  return true;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> deflate_png_band(
    int level, PngBandKind kind, std::span<const std::uint8_t> dictionary,
    std::span<const std::uint8_t> bytes, PngBandEnd band_end) {
  const std::uint8_t* data = bytes.data();
  const bool full_colour = kind == PngBandKind::FullColour;
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::unexpected(kNoMemory);
  if (full_colour) set_coding(z, level, Coding::Matches);  // no input yet: cannot fail
  if (!dictionary.empty()) {
    const std::size_t take = std::min<std::size_t>(dictionary.size(), 32768);  // deflate's window
    deflateSetDictionary(&z, dictionary.data() + dictionary.size() - take, static_cast<uInt>(take));
  }
  const std::size_t n = bytes.size();  // bands are a few MiB at most
  // Each piece may end a block: a few bytes more than one deflate call's bound. Left unfilled: the output
  // is a small part of it, and zeroing it all cost more than the copy out.
  const std::size_t out_bytes = deflateBound(&z, n) + 16 + 8 * (n / kPieceBytes + 2);
  std::unique_ptr<std::uint8_t[]> out(new (std::nothrow) std::uint8_t[out_bytes]);
  if (!out) {
    deflateEnd(&z);
    return std::unexpected(kNoMemory);
  }
  z.next_in = const_cast<Bytef*>(data);
  z.next_out = out.get();
  z.avail_out = static_cast<uInt>(out_bytes);
  auto feed = [&z](std::size_t bytes, int flush) {
    z.avail_in = static_cast<uInt>(bytes);
    const int result = deflate(&z, flush);
    return (flush == Z_FINISH ? result == Z_STREAM_END : result == Z_OK) && z.avail_in == 0 &&
           z.avail_out > 0;
  };
  // The bits out so far, those still in deflate's bit buffer included.
  auto bits_out = [&z] {
    unsigned pending = 0;
    int bits = 0;
    deflatePending(&z, &pending, &bits);
    return (static_cast<double>(z.total_out) + pending) * 8 + bits;
  };
  const int end_flush = band_end == PngBandEnd::Last ? Z_FINISH : Z_SYNC_FLUSH;
  std::optional<Coding> dense_coding;  // once the band's first dense piece is counted
  Coding coding = Coding::Matches;
  bool complete = true;
  const std::size_t piece = full_colour ? kPieceBytes : n;
  for (std::size_t at = 0; at < n && complete; at += piece) {
    const std::size_t bytes = std::min(piece, n - at);
    const bool end = at + bytes == n;
    const double literals = full_colour ? literal_bits(data + at, bytes) : 0;
    const bool dense = literals > kDenseBits * static_cast<double>(bytes);
    if (const Coding want = dense ? dense_coding.value_or(Coding::ShortMatches) : Coding::Matches;
        want != coding) {
      coding = want;
      complete = set_coding(z, level, coding);
    }
    if (!dense || dense_coding || end) {
      complete = complete && feed(bytes, end ? end_flush : Z_NO_FLUSH);
      continue;
    }
    // The piece in blocks of its own, so that its bits can be counted. (Z_BUF_ERROR: no block was
    // open, the switch of coding has just ended it.)
    if (complete) complete = deflate(&z, Z_BLOCK) != Z_STREAM_ERROR && z.avail_out > 0;
    const double before = bits_out();
    complete = complete && feed(bytes, Z_BLOCK);
    const double ratio = (bits_out() - before) / literals;
    dense_coding = ratio >= kRunsFrom    ? Coding::Runs
                   : ratio < kDrawnBelow ? Coding::Matches
                                         : Coding::ShortMatches;
  }
  deflateEnd(&z);
  if (!complete) return std::unexpected("The image data could not be compressed");
  try {
    return std::vector<std::uint8_t>(out.get(), out.get() + (out_bytes - z.avail_out));
  } catch (const std::bad_alloc&) {
    return std::unexpected(kNoMemory);
  }
}

}  // namespace kestrova::platform
