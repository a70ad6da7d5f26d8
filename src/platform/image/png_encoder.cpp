#include "platform/image/png_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <latch>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "platform/thread/worker_pool.h"

namespace kestrova::platform {
namespace {

constexpr std::uint64_t kDimensionLimit = std::uint64_t{1} << 31;
constexpr std::size_t kWindowBytes = 32768;   // deflate's history: the dictionary of a band
constexpr std::size_t kMinBandBytes = 65536;  // smaller bands cost more in dictionaries than they gain
constexpr std::uint64_t kMaxRowBytes = std::uint64_t{1} << 28;  // keeps a band within zlib's 32-bit counts

struct Layout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t bpp = 3;           // bytes a pixel in the file
  std::size_t row_bytes = 0;     // width * bpp
  std::size_t filtered_row = 0;  // row_bytes + the filter byte
  std::uint32_t rows_per_band = 1;
};

template <bool kBgra, std::size_t kBpp>
void pack_row(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x, src += 4, dst += kBpp) {
    dst[0] = src[kBgra ? 2 : 0];
    dst[1] = src[1];
    dst[2] = src[kBgra ? 0 : 2];
    if constexpr (kBpp == 4) dst[3] = src[3];
  }
}

void pack(const Layout& l, PngSourceOrder order, const std::uint8_t* src, std::uint8_t* dst) {
  const bool bgra = order == PngSourceOrder::Bgra;
  if (l.bpp == 3) {
    bgra ? pack_row<true, 3>(src, dst, l.width) : pack_row<false, 3>(src, dst, l.width);
  } else {
    bgra ? pack_row<true, 4>(src, dst, l.width) : pack_row<false, 4>(src, dst, l.width);
  }
}

// The filters only read raw bytes, so each output byte is independent: the loops vectorise.
template <std::size_t kBpp>
[[gnu::optimize("tree-vectorize")]] void paeth(const std::uint8_t* cur, const std::uint8_t* prev,
                                               std::size_t n, std::uint8_t* out) {
  for (std::size_t i = 0; i < kBpp && i < n; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
  for (std::size_t i = kBpp; i < n; ++i) {
    const int a = cur[i - kBpp], b = prev[i], c = prev[i - kBpp];
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    const int pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
    out[i] = static_cast<std::uint8_t>(cur[i] - pred);
  }
}

[[gnu::optimize("tree-vectorize")]] void filter_row(PngFilter filter, std::size_t bpp,
                                                    const std::uint8_t* cur, const std::uint8_t* prev,
                                                    std::size_t n, std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>(filter);
  ++out;
  switch (filter) {
    case PngFilter::None:
      std::memcpy(out, cur, n);
      break;
    case PngFilter::Sub:
      for (std::size_t i = 0; i < bpp && i < n; ++i) out[i] = cur[i];
      for (std::size_t i = bpp; i < n; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - cur[i - bpp]);
      break;
    case PngFilter::Up:
      for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - prev[i]);
      break;
    case PngFilter::Average:
      for (std::size_t i = 0; i < bpp && i < n; ++i) out[i] = static_cast<std::uint8_t>(cur[i] - prev[i] / 2);
      for (std::size_t i = bpp; i < n; ++i)
        out[i] = static_cast<std::uint8_t>(cur[i] - (cur[i - bpp] + prev[i]) / 2);
      break;
    case PngFilter::Paeth:
      bpp == 3 ? paeth<3>(cur, prev, n, out) : paeth<4>(cur, prev, n, out);
      break;
    case PngFilter::Adaptive:
      break;  // chosen per row by filter_best_row
  }
}

// The sum of the filtered bytes read as signed: small when the filter predicted well.
[[gnu::optimize("tree-vectorize")]] std::uint64_t signed_sum(const std::uint8_t* bytes, std::size_t n) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int v = static_cast<std::int8_t>(bytes[i]);
    sum += static_cast<std::uint64_t>(v < 0 ? -v : v);
  }
  return sum;
}

// Filters the row with each filter into `out` (filtered_row bytes) and keeps the one of least signed sum;
// `trial` holds one filtered row.
void filter_best_row(std::size_t bpp, const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n,
                     std::uint8_t* out, std::uint8_t* trial) {
  static constexpr PngFilter kFilters[] = {PngFilter::None, PngFilter::Sub, PngFilter::Up, PngFilter::Average,
                                           PngFilter::Paeth};
  std::uint64_t best = UINT64_MAX;
  for (PngFilter f : kFilters) {
    std::uint8_t* target = best == UINT64_MAX ? out : trial;
    filter_row(f, bpp, cur, prev, n, target);
    const std::uint64_t sum = signed_sum(target + 1, n);
    if (sum < best) {
      best = sum;
      if (target != out) std::memcpy(out, target, n + 1);
    }
  }
}

// One band's work and result. The caller's thread owns it; the pool thread writes the result fields
// before it counts `done` down, and the caller reads them only after waiting for it.
struct Band {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  bool last = false;
  std::vector<std::uint8_t> deflated;  // raw deflate, ending byte aligned (sync flush, or final)
  std::uint32_t adler = 1;             // of this band's filtered bytes alone
  std::size_t filtered_bytes = 0;
  bool cancelled = false;
  std::string error;
  std::latch done{1};
};

template <class T>
std::unique_ptr<T[]> try_allocate(std::size_t n) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[n == 0 ? 1 : n]);
}

constexpr const char* kNoMemory = "Not enough memory to encode the image";

void encode_band(const Layout& l, const PngImageInfo& info, const PngEncodeOptions& options,
                 const PngRowReader& read_rows, Band& band) {
  // The rows before the band that fill deflate's window, and one more before them to filter the first.
  const std::uint32_t dict_rows = static_cast<std::uint32_t>(
      std::min<std::size_t>(band.first, (kWindowBytes + l.filtered_row - 1) / l.filtered_row));
  const std::uint32_t lead = band.first > dict_rows ? 1 : 0;
  const std::uint32_t from = band.first - dict_rows - lead;
  const std::uint32_t total = lead + dict_rows + band.count;

  auto scratch = try_allocate<std::uint8_t>(std::size_t{total} * info.width * 4);
  auto filtered = try_allocate<std::uint8_t>(std::size_t{dict_rows + band.count} * l.filtered_row);
  auto raw = try_allocate<std::uint8_t>(2 * l.row_bytes);
  auto trial = try_allocate<std::uint8_t>(options.filter == PngFilter::Adaptive ? l.filtered_row : 0);
  if (!scratch || !filtered || !raw || !trial) {
    band.error = kNoMemory;
    return;
  }
  const std::uint8_t* source = read_rows(from, total, scratch.get());
  if (!source) {
    band.cancelled = true;
    return;
  }
  std::uint8_t* cur = raw.get();
  std::uint8_t* prev = raw.get() + l.row_bytes;
  std::memset(prev, 0, l.row_bytes);  // above the image's first row
  const std::size_t source_stride = std::size_t{info.width} * 4;
  for (std::uint32_t r = 0; r < total; ++r) {
    pack(l, info.order, source + r * source_stride, cur);
    if (r >= lead) {
      std::uint8_t* out = filtered.get() + (r - lead) * l.filtered_row;
      if (options.filter == PngFilter::Adaptive) {
        filter_best_row(l.bpp, cur, prev, l.row_bytes, out, trial.get());
      } else {
        filter_row(options.filter, l.bpp, cur, prev, l.row_bytes, out);
      }
    }
    std::swap(cur, prev);
  }

  const std::size_t dict_bytes = std::size_t{dict_rows} * l.filtered_row;
  const std::uint8_t* data = filtered.get() + dict_bytes;
  band.filtered_bytes = std::size_t{band.count} * l.filtered_row;
  band.adler = static_cast<std::uint32_t>(adler32_z(1, data, band.filtered_bytes));

  z_stream z{};
  if (deflateInit2(&z, options.level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    band.error = kNoMemory;
    return;
  }
  if (dict_bytes > 0) {
    const std::size_t take = std::min(dict_bytes, kWindowBytes);
    deflateSetDictionary(&z, filtered.get() + dict_bytes - take, static_cast<uInt>(take));
  }
  try {
    band.deflated.resize(deflateBound(&z, band.filtered_bytes) + 16);
  } catch (const std::bad_alloc&) {
    deflateEnd(&z);
    band.error = kNoMemory;
    return;
  }
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(band.filtered_bytes);  // bands are a few MiB at most
  z.next_out = band.deflated.data();
  z.avail_out = static_cast<uInt>(band.deflated.size());
  const int result = deflate(&z, band.last ? Z_FINISH : Z_SYNC_FLUSH);
  const bool complete =
      band.last ? result == Z_STREAM_END : (result == Z_OK && z.avail_in == 0 && z.avail_out > 0);
  band.deflated.resize(band.deflated.size() - z.avail_out);
  deflateEnd(&z);
  if (!complete) band.error = "The image data could not be compressed";
}

void put_be32(std::uint8_t* out, std::uint32_t v) {
  out[0] = static_cast<std::uint8_t>(v >> 24);
  out[1] = static_cast<std::uint8_t>(v >> 16);
  out[2] = static_cast<std::uint8_t>(v >> 8);
  out[3] = static_cast<std::uint8_t>(v);
}

// One chunk whose data is the concatenation of `pieces`.
std::expected<void, std::string> write_chunk(const PngByteWriter& write, const char (&type)[5],
                                             std::initializer_list<std::span<const std::uint8_t>> pieces) {
  std::size_t length = 0;
  for (auto p : pieces) length += p.size();
  std::uint8_t head[8];
  put_be32(head, static_cast<std::uint32_t>(length));
  std::memcpy(head + 4, type, 4);
  uLong crc = crc32_z(0, head + 4, 4);
  for (auto p : pieces) {
    if (!p.empty()) crc = crc32_z(crc, p.data(), p.size());  // a null buffer would restart the CRC
  }
  std::uint8_t tail[4];
  put_be32(tail, static_cast<std::uint32_t>(crc));
  if (auto r = write(std::span(head, 8)); !r) return r;
  for (auto p : pieces) {
    if (p.empty()) continue;
    if (auto r = write(p); !r) return r;
  }
  return write(std::span(tail, 4));
}

// zlib stream header: deflate with a 32 KiB window, the level class, no preset dictionary.
std::array<std::uint8_t, 2> zlib_header(int level) {
  const int level_class = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
  const int cmf = 0x78;
  int flg = level_class << 6;
  flg += 31 - (cmf * 256 + flg) % 31;
  return {static_cast<std::uint8_t>(cmf), static_cast<std::uint8_t>(flg)};
}

}  // namespace

bool all_opaque(const std::uint8_t* pixels, std::size_t pixel_count) {
  std::uint8_t all = 0xFF;
  for (std::size_t i = 0; i < pixel_count; ++i) all &= pixels[i * 4 + 3];
  return all == 0xFF;
}

std::expected<PngEnd, std::string> encode_png(WorkerPool& pool, const PngImageInfo& info,
                                              const PngRowReader& read_rows, const PngByteWriter& write,
                                              const PngEncodeOptions& options) {
  if (info.width == 0 || info.height == 0) return std::unexpected("The image has no pixels");
  if (info.width >= kDimensionLimit || info.height >= kDimensionLimit)
    return std::unexpected("The image is too large for PNG");
  if (std::uint64_t{info.width} * 4 + 1 > kMaxRowBytes)
    return std::unexpected("The image row is too long to encode");
  Layout l;
  l.width = info.width;
  l.height = info.height;
  l.bpp = info.channels == PngChannels::Rgb ? 3 : 4;
  l.row_bytes = std::size_t{info.width} * l.bpp;
  l.filtered_row = l.row_bytes + 1;
  const std::size_t workers = std::max<std::size_t>(pool.size(), 1);
  {
    // Enough bands to keep every worker busy, none so small that the dictionaries dominate.
    const std::uint64_t most = std::max<std::uint64_t>(1, options.band_bytes / l.filtered_row);
    const std::uint64_t least = std::max<std::uint64_t>(1, kMinBandBytes / l.filtered_row);
    const std::uint64_t even = (std::uint64_t{info.height} + workers - 1) / workers;
    l.rows_per_band = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::max(least, std::min(most, even)), info.height));
  }

  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (auto r = write(kSignature); !r) return std::unexpected(r.error());
  std::uint8_t ihdr[13] = {};
  put_be32(ihdr, info.width);
  put_be32(ihdr + 4, info.height);
  ihdr[8] = 8;
  ihdr[9] = info.channels == PngChannels::Rgb ? 2 : 6;
  if (auto r = write_chunk(write, "IHDR", {ihdr}); !r) return std::unexpected(r.error());

  const auto header = zlib_header(options.level);
  std::uint32_t adler = 1;
  std::deque<std::unique_ptr<Band>> in_flight;  // in file order
  const std::size_t window = workers * 2;       // bands encoded ahead of the writing
  std::uint32_t next = 0;
  std::optional<std::string> failure;
  bool cancelled = false;
  while (true) {
    while (!failure && !cancelled && next < info.height && in_flight.size() < window) {
      auto band = std::make_unique<Band>();
      band->first = next;
      band->count = std::min(l.rows_per_band, info.height - next);
      band->last = next + band->count == info.height;
      next += band->count;
      Band* b = band.get();
      in_flight.push_back(std::move(band));
      pool.post([&l, &info, &options, &read_rows, b] {
        encode_band(l, info, options, read_rows, *b);
        b->done.count_down();
      });
    }
    if (in_flight.empty()) break;
    std::unique_ptr<Band> band = std::move(in_flight.front());
    in_flight.pop_front();
    band->done.wait();
    if (failure || cancelled) continue;  // the rest only drains
    if (band->cancelled) {
      cancelled = true;
      continue;
    }
    if (!band->error.empty()) {
      failure = band->error;
      continue;
    }
    adler = static_cast<std::uint32_t>(
        adler32_combine(adler, band->adler, static_cast<z_off_t>(band->filtered_bytes)));
    std::uint8_t trailer[4];
    put_be32(trailer, adler);
    std::span<const std::uint8_t> before =
        band->first == 0 ? std::span<const std::uint8_t>(header) : std::span<const std::uint8_t>();
    std::span<const std::uint8_t> after =
        band->last ? std::span<const std::uint8_t>(trailer) : std::span<const std::uint8_t>();
    if (auto r = write_chunk(write, "IDAT", {before, band->deflated, after}); !r) failure = r.error();
  }
  if (failure) return std::unexpected(*failure);
  if (cancelled) return PngEnd::Cancelled;
  if (auto r = write_chunk(write, "IEND", {}); !r) return std::unexpected(r.error());
  return PngEnd::Written;
}

}  // namespace kestrova::platform
