#include "common/scroll/scroll_png.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/expected.h"

namespace kestrova {
namespace {

using u64 = std::uint64_t;

constexpr u64 kPngDimensionLimit = u64{1} << 31;  // PNG allows 1 .. 2^31 - 1
constexpr u64 kStoredBlockBytes = 65535;
constexpr u64 kAdlerModulus = 65521;
constexpr u64 kAdlerFoldBytes = 5552;

bool add_overflows(u64 a, u64 b, u64& out) {
  return __builtin_add_overflow(a, b, &out);
}
bool mul_overflows(u64 a, u64 b, u64& out) {
  return __builtin_mul_overflow(a, b, &out);
}

// Slice-by-8 tables of the reflected polynomial 0xEDB88320.
struct CrcTables {
  std::array<std::array<std::uint32_t, 256>, 8> t{};
  constexpr CrcTables() {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][i] = c;
    }
    for (std::uint32_t i = 0; i < 256; ++i)
      for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  }
};
constexpr CrcTables kCrc;

void put_be32(std::uint8_t* out, std::uint32_t v) {
  out[0] = static_cast<std::uint8_t>(v >> 24);
  out[1] = static_cast<std::uint8_t>(v >> 16);
  out[2] = static_cast<std::uint8_t>(v >> 8);
  out[3] = static_cast<std::uint8_t>(v);
}

using Bytes = std::span<const std::uint8_t>;

// Writes one whole chunk: length, type, data, CRC over type and data.
std::expected<void, std::string> write_chunk(ByteSink& sink, const char (&type)[5], Bytes data) {
  if (data.size() >= kPngDimensionLimit) return std::unexpected(std::string("PNG chunk is too large"));
  std::uint8_t head[8];
  put_be32(head, static_cast<std::uint32_t>(data.size()));
  std::memcpy(head + 4, type, 4);
  std::uint32_t crc = crc32_update(0, Bytes(head + 4, 4));
  crc = crc32_update(crc, data);
  std::uint8_t tail[4];
  put_be32(tail, crc);
  RETURN_IF_ERROR(sink.write(Bytes(head, 8)));
  RETURN_IF_ERROR(sink.write(data));
  return sink.write(Bytes(tail, 4));
}

// The zlib stream, cut into IDAT chunks as it fills a buffer of `kIdatChunkBytes`.
class IdatStream {
 public:
  explicit IdatStream(ByteSink& sink) : sink_(sink) { buffer_.reserve(kIdatChunkBytes); }

  std::expected<void, std::string> put(Bytes bytes) {
    while (!bytes.empty()) {
      const std::size_t room = kIdatChunkBytes - buffer_.size();
      const std::size_t take = std::min(room, bytes.size());
      buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(take));
      bytes = bytes.subspan(take);
      if (buffer_.size() == kIdatChunkBytes) RETURN_IF_ERROR(flush());
    }
    return {};
  }

  std::expected<void, std::string> flush() {
    if (buffer_.empty()) return {};
    RETURN_IF_ERROR(write_chunk(sink_, "IDAT", buffer_));
    buffer_.clear();
    return {};
  }

 private:
  ByteSink& sink_;
  std::vector<std::uint8_t> buffer_;  // one chunk's data
};

}  // namespace

std::uint32_t crc32_update(std::uint32_t crc, Bytes bytes) {
  std::uint32_t c = ~crc;
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  const auto& t = kCrc.t;
  while (n >= 8) {
    std::uint32_t lo = c ^ (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                            std::uint32_t{p[3]} << 24);
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][p[4]] ^
        t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    p += 8;
    n -= 8;
  }
  while (n--) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  return ~c;
}

std::uint32_t adler32_update(std::uint32_t adler, Bytes bytes) {
  u64 a = adler & 0xFFFF;
  u64 b = adler >> 16;
  const std::uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  while (n > 0) {
    const std::size_t run = std::min<std::size_t>(n, kAdlerFoldBytes);
    for (std::size_t i = 0; i < run; ++i) {
      a += p[i];
      b += a;
    }
    a %= kAdlerModulus;
    b %= kAdlerModulus;
    p += run;
    n -= run;
  }
  return static_cast<std::uint32_t>(b << 16 | a);
}

std::expected<StitchedSize, std::string> stitched_size(const std::vector<ScrollFrame>& frames) {
  if (frames.empty()) return std::unexpected(std::string("No frames were captured"));
  const u64 w = frames.front().width;
  const u64 h = frames.front().height;
  for (const auto& f : frames) {
    u64 bytes = 0;
    const bool sized = !mul_overflows(f.width, f.height, bytes) && !mul_overflows(bytes, 4, bytes) &&
                       f.pixels.size() == bytes;
    const u64 visible = f.height > f.overlap ? f.height - f.overlap : 0;
    if (f.width != w || f.height != h || !sized || visible < f.trim)
      return std::unexpected(std::string("Captured frame dimensions do not match"));
  }
  const auto too_large = [] { return std::unexpected(std::string("Stitched image is too large")); };
  if (frames.front().trim > h) return too_large();
  u64 height = h - frames.front().trim;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    const auto& f = frames[i];
    if (f.height > f.overlap && add_overflows(height, f.height - f.overlap, height)) return too_large();
    if (f.trim > height) return too_large();
    height -= f.trim;
  }
  // An image needs at least one pixel; grabs never give an empty one, so this is a broken frame list.
  if (w == 0 || height == 0) return std::unexpected(std::string("Captured frame dimensions do not match"));
  u64 bytes = 0;
  if (mul_overflows(w, height, bytes) || mul_overflows(bytes, 4, bytes)) return too_large();
  const StitchedSize size{w, height};
  RETURN_IF_ERROR(check_png_dimensions(size));
  return size;
}

std::expected<void, std::string> check_png_dimensions(StitchedSize size) {
  if (size.width >= kPngDimensionLimit) return std::unexpected(std::string("Image width is too large"));
  if (size.height >= kPngDimensionLimit) return std::unexpected(std::string("Image height is too large"));
  return {};
}

PngStreamOutcome write_stitched_png(ByteSink& sink, const std::vector<ScrollFrame>& frames, StitchedSize size,
                                    const std::atomic<bool>& cancel) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (auto r = sink.write(kSignature); !r) return r.error();

  std::uint8_t ihdr[13] = {};
  put_be32(ihdr, static_cast<std::uint32_t>(size.width));
  put_be32(ihdr + 4, static_cast<std::uint32_t>(size.height));
  ihdr[8] = 8;  // bit depth
  ihdr[9] = 6;  // RGBA
  if (auto r = write_chunk(sink, "IHDR", ihdr); !r) return r.error();

  // Filtered row: filter byte 0 and the RGBA bytes; cut into stored blocks of at most 65535 bytes.
  u64 row_bytes = 0;
  if (mul_overflows(size.width, 4, row_bytes) || add_overflows(row_bytes, 1, row_bytes))
    return std::string("PNG row is too large");
  const u64 blocks_per_row = (row_bytes + kStoredBlockBytes - 1) / kStoredBlockBytes;
  u64 data_bytes = 0;  // the whole zlib stream; it spans as many chunks as it needs
  if (mul_overflows(blocks_per_row, 5, data_bytes) || add_overflows(data_bytes, row_bytes, data_bytes) ||
      mul_overflows(data_bytes, size.height, data_bytes) || add_overflows(data_bytes, 6, data_bytes))
    return std::string("PNG data is too large");

  IdatStream idat(sink);
  static constexpr std::uint8_t kZlibHeader[2] = {0x78, 0x01};
  if (auto r = idat.put(kZlibHeader); !r) return r.error();

  std::uint32_t adler = 1;
  u64 rows_left = size.height;
  std::string failure;
  bool cancelled = false;
  static constexpr std::uint8_t kNoFilter[1] = {0};
  for_each_stitched_row(frames, [&](const std::uint8_t* rgba) {
    if (cancel.load(std::memory_order_relaxed)) {
      cancelled = true;
      return false;
    }
    --rows_left;
    adler = adler32_update(adler, kNoFilter);
    adler = adler32_update(adler, Bytes(rgba, row_bytes - 1));
    // The filter byte opens the first block; every block is header + data.
    u64 offset = 0;  // position within the filtered row
    while (offset < row_bytes) {
      const u64 len = std::min(kStoredBlockBytes, row_bytes - offset);
      const bool final_block = rows_left == 0 && offset + len == row_bytes;
      const std::uint8_t header[5] = {static_cast<std::uint8_t>(final_block ? 1 : 0),
                                      static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8),
                                      static_cast<std::uint8_t>(~len), static_cast<std::uint8_t>(~len >> 8)};
      std::expected<void, std::string> r = idat.put(header);
      if (r && offset == 0) r = idat.put(kNoFilter);
      if (r) {
        const u64 from = offset == 0 ? 0 : offset - 1;
        const u64 count = offset == 0 ? len - 1 : len;
        r = idat.put(Bytes(rgba + from, count));
      }
      if (!r) {
        failure = std::move(r).error();
        return false;
      }
      offset += len;
    }
    return true;
  });
  if (cancelled) return PngCancelled{};
  if (!failure.empty()) return failure;

  std::uint8_t trailer[4];
  put_be32(trailer, adler);
  if (auto r = idat.put(trailer); !r) return r.error();
  if (auto r = idat.flush(); !r) return r.error();
  if (auto r = write_chunk(sink, "IEND", {}); !r) return r.error();
  return PngWritten{size.width, size.height};
}

}  // namespace kestrova
