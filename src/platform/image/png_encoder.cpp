#include "platform/image/png_encoder.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <latch>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "platform/image/png_deflate.h"
#include "platform/thread/worker_pool.h"

namespace kestrova::platform {
namespace {

constexpr std::uint64_t kDimensionLimit = std::uint64_t{1} << 31;
constexpr std::size_t kWindowBytes = 32768;   // deflate's history: the dictionary of a band
constexpr std::size_t kMinBandBytes = 65536;  // smaller bands cost more in dictionaries than they gain
constexpr std::uint64_t kMaxRowBytes = std::uint64_t{1} << 28;  // keeps a band within zlib's 32-bit counts

// The colour types the file can hold, by their PNG numbers.
enum class Kind : std::uint8_t { Grey = 0, Rgb = 2, Palette = 3, GreyAlpha = 4, Rgba = 6 };

struct Form {
  Kind kind = Kind::Rgb;
  std::uint8_t depth = 8;  // bits a sample
  bool operator==(const Form&) const = default;
};

// What a form takes for one row of `width` pixels.
struct Layout {
  std::size_t bpp = 3;           // bytes a pixel for the filters (1 below 8 bits)
  std::size_t row_bytes = 0;     // packed samples of a row
  std::size_t filtered_row = 0;  // row_bytes + the filter byte
};

Layout layout_of(Form form, std::uint32_t width) {
  const std::size_t samples = form.kind == Kind::Rgba        ? 4
                              : form.kind == Kind::Rgb       ? 3
                              : form.kind == Kind::GreyAlpha ? 2
                                                             : 1;
  Layout l;
  const std::size_t bits = samples * form.depth;
  l.bpp = std::max<std::size_t>(1, bits / 8);
  l.row_bytes = (std::size_t{width} * bits + 7) / 8;
  l.filtered_row = l.row_bytes + 1;
  return l;
}

// A pixel as one word, R G B A from the high byte; A is 255 when alpha does not count. The source's
// little-endian word turned: B G R A is a rotation, R G B A a byte swap.
static_assert(std::endian::native == std::endian::little);

template <bool kBgra, bool kAlpha>
std::uint32_t pixel_key(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  const std::uint32_t key = kBgra ? std::rotl(v, 8) : __builtin_bswap32(v);
  return kAlpha ? key : key | 0xFF;
}

// Up to 256 distinct colours in the order added, found through an open-addressed table twice as large
// whose entries hold the colour and its position, so a look-up is one load.
class ColourSet {
 public:
  // False when `key` is new and the set already holds 256 colours (it is then left as it was).
  bool add(std::uint32_t key) {
    std::size_t i = slot(key);
    for (; table_[i] != kEmpty; i = (i + 1) & kMask) {
      if (static_cast<std::uint32_t>(table_[i]) == key) return true;
    }
    if (count_ == values_.size()) return false;
    table_[i] = std::uint64_t{count_} << 32 | key;
    values_[count_++] = key;
    return true;
  }
  // The position `key` was added at; the key must be in the set.
  std::uint8_t index_of(std::uint32_t key) const {
    std::size_t i = slot(key);
    while (static_cast<std::uint32_t>(table_[i]) != key || table_[i] == kEmpty) i = (i + 1) & kMask;
    return static_cast<std::uint8_t>(table_[i] >> 32);
  }
  std::span<const std::uint32_t> values() const { return {values_.data(), count_}; }

 private:
  static constexpr std::size_t kMask = 511;
  static constexpr std::uint64_t kEmpty = ~std::uint64_t{0};  // no position is 2^32 - 1
  static std::size_t slot(std::uint32_t key) { return (key * 2654435761u) >> 23; }
  std::array<std::uint64_t, kMask + 1> table_ = filled();
  std::array<std::uint32_t, 256> values_{};
  std::size_t count_ = 0;

  static constexpr std::array<std::uint64_t, kMask + 1> filled() {
    std::array<std::uint64_t, kMask + 1> t{};
    t.fill(kEmpty);
    return t;
  }
};

// What the pixels read so far allow.
struct PixelStats {
  bool grey = true;  // R = G = B everywhere
  bool opaque = true;
  bool many = false;                      // more than 256 colours
  std::array<std::uint64_t, 4> levels{};  // the grey levels seen, while grey
  ColourSet colours;                      // while not many

  bool full() const { return !grey && many; }  // only RGB or RGBA can hold it
  void merge(const PixelStats& o) {
    grey = grey && o.grey;
    opaque = opaque && o.opaque;
    for (std::size_t i = 0; i < levels.size(); ++i) levels[i] |= o.levels[i];
    many = many || o.many;
    for (std::uint32_t key : o.colours.values()) {
      if (many) break;
      many = !colours.add(key);
    }
  }
};

bool all_opaque_bytes(const std::uint8_t* pixels, std::size_t pixel_count) {
  std::uint8_t all = 0xFF;
  for (std::size_t i = 0; i < pixel_count; ++i) all &= pixels[i * 4 + 3];
  return all == 0xFF;
}

// Adds a row to `s`. Runs of one colour, the most of a screen, cost one comparison a pixel; once the
// row proves the image needs RGB, only alpha is still looked at.
template <bool kBgra, bool kAlpha>
void classify_row(PixelStats& s, const std::uint8_t* src, std::uint32_t width) {
  if (s.full()) {
    if (kAlpha && s.opaque) s.opaque = all_opaque_bytes(src, width);
    return;
  }
  std::uint32_t last = pixel_key<kBgra, kAlpha>(src) + 1;
  for (std::uint32_t x = 0; x < width; ++x) {
    const std::uint32_t key = pixel_key<kBgra, kAlpha>(src + std::size_t{x} * 4);
    if (key == last) continue;
    last = key;
    const auto r = static_cast<std::uint8_t>(key >> 24);
    if (s.grey) {
      if (r == static_cast<std::uint8_t>(key >> 16) && r == static_cast<std::uint8_t>(key >> 8)) {
        s.levels[r >> 6] |= std::uint64_t{1} << (r & 63);
      } else {
        s.grey = false;
      }
    }
    if ((key & 0xFF) != 0xFF) s.opaque = false;
    if (!s.many && !s.colours.add(key)) s.many = true;
    if (s.full()) {
      if (kAlpha && s.opaque) s.opaque = all_opaque_bytes(src + (std::size_t{x} + 1) * 4, width - x - 1);
      return;
    }
  }
}

void classify_rows(PixelStats& s, const PngImageInfo& info, const std::uint8_t* src, std::uint32_t rows) {
  const std::size_t stride = std::size_t{info.width} * 4;
  const bool bgra = info.order == PngSourceOrder::Bgra;
  const bool alpha = info.channels == PngChannels::Rgba;
  for (std::uint32_t r = 0; r < rows; ++r, src += stride) {
    if (bgra) {
      alpha ? classify_row<true, true>(s, src, info.width) : classify_row<true, false>(s, src, info.width);
    } else {
      alpha ? classify_row<false, true>(s, src, info.width) : classify_row<false, false>(s, src, info.width);
    }
    if (s.full() && !s.opaque) return;  // nothing more to learn
  }
}

bool has_level(const std::array<std::uint64_t, 4>& levels, unsigned v) {
  return (levels[v >> 6] >> (v & 63)) & 1u;
}

// The fewest bits a grey sample needs: 1, 2 or 4 when every level is a multiple of 255 / (2^bits - 1).
std::uint8_t grey_depth(const std::array<std::uint64_t, 4>& levels) {
  for (std::uint8_t depth : {1, 2, 4}) {
    const unsigned step = 255u / ((1u << depth) - 1);
    bool fits = true;
    for (unsigned v = 0; v < 256 && fits; ++v) fits = !has_level(levels, v) || v % step == 0;
    if (fits) return depth;
  }
  return 8;
}

std::uint8_t palette_depth(std::size_t colours) {
  return colours <= 2 ? 1 : colours <= 4 ? 2 : colours <= 16 ? 4 : 8;
}

// The smallest form for pixels of which `s` holds everything.
Form smallest_form(const PixelStats& s) {
  if (s.full()) return {s.opaque ? Kind::Rgb : Kind::Rgba, 8};
  if (s.grey && s.opaque) {
    // A few grey levels between the steps of a lower bit depth are fewer bits as a palette.
    const std::uint8_t grey = grey_depth(s.levels);
    const std::uint8_t palette = palette_depth(s.colours.values().size());
    return palette < grey ? Form{Kind::Palette, palette} : Form{Kind::Grey, grey};
  }
  if (!s.many) return {Kind::Palette, palette_depth(s.colours.values().size())};
  return {s.grey ? Kind::GreyAlpha : (s.opaque ? Kind::Rgb : Kind::Rgba), 8};
}

// The palette of a palette image: the colours with alpha first (so tRNS stays short), then by value.
std::unique_ptr<ColourSet> sorted_palette(const ColourSet& colours) {
  std::vector<std::uint32_t> keys(colours.values().begin(), colours.values().end());
  std::sort(keys.begin(), keys.end(), [](std::uint32_t a, std::uint32_t b) {
    const bool a_opaque = (a & 0xFF) == 0xFF, b_opaque = (b & 0xFF) == 0xFF;
    return a_opaque != b_opaque ? b_opaque : a < b;
  });
  auto palette = std::make_unique<ColourSet>();
  for (std::uint32_t key : keys) palette->add(key);
  return palette;
}

// Whether the rows can be written in `form` unchanged: a band's dictionary rows belong to the band
// before it, whose alpha the band's own look at its pixels has not seen.
bool rows_fit(Form form, const PngImageInfo& info, const std::uint8_t* src, std::uint32_t rows) {
  return form.kind != Kind::Rgb || info.channels == PngChannels::Rgb ||
         all_opaque_bytes(src, std::size_t{rows} * info.width);
}

template <bool kBgra, std::size_t kBpp>
void pack_row(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x, src += 4, dst += kBpp) {
    dst[0] = src[kBgra ? 2 : 0];
    dst[1] = src[1];
    dst[2] = src[kBgra ? 0 : 2];
    if constexpr (kBpp == 4) dst[3] = src[3];
  }
}

// Samples of fewer than 8 bits, the leftmost pixel in the high bits.
template <class Sample>
void pack_bits(std::uint8_t depth, std::uint32_t width, std::uint8_t* dst, Sample&& sample) {
  if (depth == 8) {
    for (std::uint32_t x = 0; x < width; ++x) dst[x] = sample(x);
    return;
  }
  const unsigned per_byte = 8u / depth;
  std::memset(dst, 0, (std::size_t{width} * depth + 7) / 8);
  for (std::uint32_t x = 0; x < width; ++x) {
    const unsigned shift = 8u - depth - (x % per_byte) * depth;
    dst[x / per_byte] = static_cast<std::uint8_t>(dst[x / per_byte] | sample(x) << shift);
  }
}

// One row of 4-byte pixels in `form`; `palette` is the image's for a palette form.
void pack(Form form, const PngImageInfo& info, const ColourSet* palette, const std::uint8_t* src,
          std::uint8_t* dst) {
  const bool bgra = info.order == PngSourceOrder::Bgra;
  const std::uint32_t width = info.width;
  switch (form.kind) {
    case Kind::Rgb:
      bgra ? pack_row<true, 3>(src, dst, width) : pack_row<false, 3>(src, dst, width);
      break;
    case Kind::Rgba:
      bgra ? pack_row<true, 4>(src, dst, width) : pack_row<false, 4>(src, dst, width);
      break;
    case Kind::GreyAlpha:
      for (std::uint32_t x = 0; x < width; ++x) {
        dst[2 * x] = src[4 * x + 1];
        dst[2 * x + 1] = src[4 * x + 3];
      }
      break;
    case Kind::Grey: {
      const unsigned step = 255u / ((1u << form.depth) - 1);
      pack_bits(form.depth, width, dst,
                [&](std::uint32_t x) { return static_cast<std::uint8_t>(src[4 * x + 1] / step); });
      break;
    }
    case Kind::Palette: {
      const bool alpha = info.channels == PngChannels::Rgba;
      std::uint32_t last_key = palette->values()[0];
      std::uint8_t last_index = 0;
      pack_bits(form.depth, width, dst, [&](std::uint32_t x) {
        const std::uint8_t* p = src + std::size_t{x} * 4;
        const std::uint32_t key = bgra ? (alpha ? pixel_key<true, true>(p) : pixel_key<true, false>(p))
                                       : (alpha ? pixel_key<false, true>(p) : pixel_key<false, false>(p));
        if (key != last_key) last_key = key, last_index = palette->index_of(key);
        return last_index;
      });
      break;
    }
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
      switch (bpp) {
        case 1:
          paeth<1>(cur, prev, n, out);
          break;
        case 2:
          paeth<2>(cur, prev, n, out);
          break;
        case 3:
          paeth<3>(cur, prev, n, out);
          break;
        default:
          paeth<4>(cur, prev, n, out);
          break;
      }
      break;
    case PngFilter::Adaptive:
      break;  // chosen per row by filter_best_row
  }
}

// |v| of a filtered byte read as signed: small when the filter predicted well.
inline std::uint8_t magnitude(std::uint8_t byte) {
  return byte < 128 ? byte : static_cast<std::uint8_t>(-byte);
}

// The sums of the magnitudes of the five filters' outputs over bytes [from, to) of a row, all in one
// pass that writes nothing. Each sum stays below 2^32 (at most 128 a byte). Written in 8- and 16-bit
// steps so that the loop vectorises.
template <std::size_t kBpp>
[[gnu::optimize("tree-vectorize")]] void add_filter_sums(const std::uint8_t* __restrict cur,
                                                         const std::uint8_t* __restrict prev,
                                                         std::size_t from, std::size_t to,
                                                         std::array<std::uint32_t, 5>& sums) {
  std::uint32_t none = 0, sub = 0, up = 0, average = 0, paeth = 0;
  for (std::size_t i = from; i < to; ++i) {
    const std::uint8_t x = cur[i], a = cur[i - kBpp], b = prev[i], c = prev[i - kBpp];
    const auto p = static_cast<std::int16_t>(a + b - c);
    const auto da = static_cast<std::int16_t>(p - a), db = static_cast<std::int16_t>(p - b),
               dc = static_cast<std::int16_t>(p - c);
    const std::int16_t pa = da < 0 ? static_cast<std::int16_t>(-da) : da;
    const std::int16_t pb = db < 0 ? static_cast<std::int16_t>(-db) : db;
    const std::int16_t pc = dc < 0 ? static_cast<std::int16_t>(-dc) : dc;
    const std::uint8_t pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
    none += magnitude(x);
    sub += magnitude(static_cast<std::uint8_t>(x - a));
    up += magnitude(static_cast<std::uint8_t>(x - b));
    average += magnitude(static_cast<std::uint8_t>(x - ((a + b) >> 1)));
    paeth += magnitude(static_cast<std::uint8_t>(x - pred));
  }
  sums[0] += none, sums[1] += sub, sums[2] += up, sums[3] += average, sums[4] += paeth;
}

template <std::size_t kBpp>
std::array<std::uint64_t, 5> filter_sums(const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n) {
  std::array<std::uint64_t, 5> total{};
  // Left of the row is zero: Sub keeps the byte, Average halves the one above, Paeth predicts the one above.
  for (std::size_t i = 0; i < kBpp && i < n; ++i) {
    total[0] += magnitude(cur[i]);
    total[1] += magnitude(cur[i]);
    total[2] += magnitude(static_cast<std::uint8_t>(cur[i] - prev[i]));
    total[3] += magnitude(static_cast<std::uint8_t>(cur[i] - prev[i] / 2));
    total[4] += magnitude(static_cast<std::uint8_t>(cur[i] - prev[i]));
  }
  constexpr std::size_t kStep = std::size_t{1} << 24;  // 2^24 bytes of at most 128 fit 32 bits
  for (std::size_t from = kBpp; from < n; from += kStep) {
    std::array<std::uint32_t, 5> part{};
    add_filter_sums<kBpp>(cur, prev, from, std::min(n, from + kStep), part);
    for (std::size_t f = 0; f < 5; ++f) total[f] += part[f];
  }
  return total;
}

// Filters the row into `out` (filtered_row bytes) with the filter of least sum of magnitudes; the first
// of equal sums in PNG's order wins, as libpng's heuristic has it.
void filter_best_row(std::size_t bpp, const std::uint8_t* cur, const std::uint8_t* prev, std::size_t n,
                     std::uint8_t* out) {
  const std::array<std::uint64_t, 5> sums = bpp == 1   ? filter_sums<1>(cur, prev, n)
                                            : bpp == 2 ? filter_sums<2>(cur, prev, n)
                                            : bpp == 3 ? filter_sums<3>(cur, prev, n)
                                                       : filter_sums<4>(cur, prev, n);
  const auto best = static_cast<std::size_t>(std::min_element(sums.begin(), sums.end()) - sums.begin());
  filter_row(static_cast<PngFilter>(best), bpp, cur, prev, n, out);
}

// One band's work and result. The caller's thread owns it; the pool thread writes the result fields
// before it counts `done` down, and the caller reads them only after waiting for it.
struct Band {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  bool last = false;
  std::optional<Form> forced;  // the form to write, or none: the band's own pixels choose
  bool encoded = false;        // false: the band waits for the image's form
  Form form;                   // of `deflated`, when encoded
  bool classified = false;     // `stats` holds the band's rows
  PixelStats stats;
  std::vector<std::uint8_t> deflated;  // raw deflate, ending byte aligned (sync flush, or final)
  std::uint32_t adler = 1;             // of this band's filtered bytes alone
  std::size_t filtered_bytes = 0;
  bool cancelled = false;
  std::string error;
  std::latch done{1};
};

// What every band of one encoding shares. Atomics: written by any pool thread.
struct Shared {
  const PngImageInfo& info;
  const PngEncodeOptions& options;
  const PngRowReader& read_rows;
  const ColourSet* palette = nullptr;  // the image's, for the bands encoded again as a palette
  // A form no later pixel can change (a band needed RGB and its alpha is known or does not count): the
  // bands read after it skip looking at their colours.
  std::atomic<int> settled{-1};
  std::atomic<bool> seen_alpha{false};  // some band is not opaque: opaque RGB bands guess RGBA
};

template <class T>
std::unique_ptr<T[]> try_allocate(std::size_t n) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[n == 0 ? 1 : n]);
}

constexpr const char* kNoMemory = "Not enough memory to encode the image";

// The form a band encodes in before every band is read: RGB or RGBA once its own pixels need them (and
// the image with it); none while a narrower form may hold the image, which waits for all the bands.
std::optional<Form> guessed_form(const PixelStats& s, bool alpha_counts, Shared& shared) {
  if (!s.opaque) shared.seen_alpha.store(true, std::memory_order_relaxed);
  if (!s.full()) return std::nullopt;
  const bool rgba = !s.opaque || (alpha_counts && shared.seen_alpha.load(std::memory_order_relaxed));
  const Form form{rgba ? Kind::Rgba : Kind::Rgb, 8};
  if (!s.opaque || !alpha_counts)
    shared.settled.store(static_cast<int>(form.kind), std::memory_order_relaxed);
  return form;
}

void encode_band(Shared& shared, Band& band) {
  const PngImageInfo& info = shared.info;
  const PngEncodeOptions& options = shared.options;
  const std::size_t source_stride = std::size_t{info.width} * 4;
  auto own_scratch = try_allocate<std::uint8_t>(std::size_t{band.count} * source_stride);
  if (!own_scratch) {
    band.error = kNoMemory;
    return;
  }
  const std::uint8_t* own = shared.read_rows(band.first, band.count, own_scratch.get());
  if (!own) {
    band.cancelled = true;
    return;
  }
  std::optional<Form> form = band.forced;
  if (!form) {
    if (const int settled = shared.settled.load(std::memory_order_relaxed); settled >= 0) {
      form = Form{static_cast<Kind>(settled), 8};
      band.forced = form;  // final: needs no look at the pixels
    } else {
      classify_rows(band.stats, info, own, band.count);
      band.classified = true;
      form = guessed_form(band.stats, info.channels == PngChannels::Rgba, shared);
      if (!form) return;
    }
  }
  const Layout l = layout_of(*form, info.width);

  // The rows before the band that fill deflate's window, and one more before them to filter the first.
  const std::uint32_t dict_rows = static_cast<std::uint32_t>(
      std::min<std::size_t>(band.first, (kWindowBytes + l.filtered_row - 1) / l.filtered_row));
  const std::uint32_t lead = band.first > dict_rows ? 1 : 0;
  const std::uint32_t before = lead + dict_rows;
  auto before_scratch = try_allocate<std::uint8_t>(std::size_t{before} * source_stride);
  auto filtered = try_allocate<std::uint8_t>(std::size_t{dict_rows + band.count} * l.filtered_row);
  auto raw = try_allocate<std::uint8_t>(2 * l.row_bytes);
  const bool filtered_form = form->depth == 8 && form->kind != Kind::Palette;
  const PngFilter filter = filtered_form ? options.filter : PngFilter::None;
  if (!before_scratch || !filtered || !raw) {
    band.error = kNoMemory;
    return;
  }
  const std::uint8_t* prior = nullptr;
  if (before > 0) {
    prior = shared.read_rows(band.first - before, before, before_scratch.get());
    if (!prior) {
      band.cancelled = true;
      return;
    }
    if (!band.forced && !rows_fit(*form, info, prior, before)) return;  // the image's form is another
  }
  std::uint8_t* cur = raw.get();
  std::uint8_t* prev = raw.get() + l.row_bytes;
  std::memset(prev, 0, l.row_bytes);  // above the image's first row
  for (std::uint32_t r = 0; r < before + band.count; ++r) {
    const std::uint8_t* source = r < before ? prior + r * source_stride : own + (r - before) * source_stride;
    pack(*form, info, shared.palette, source, cur);
    if (r >= lead) {
      std::uint8_t* out = filtered.get() + (r - lead) * l.filtered_row;
      if (filter == PngFilter::Adaptive) {
        filter_best_row(l.bpp, cur, prev, l.row_bytes, out);
      } else {
        filter_row(filter, l.bpp, cur, prev, l.row_bytes, out);
      }
    }
    std::swap(cur, prev);
  }

  const std::size_t dict_bytes = std::size_t{dict_rows} * l.filtered_row;
  const std::uint8_t* data = filtered.get() + dict_bytes;
  band.filtered_bytes = std::size_t{band.count} * l.filtered_row;
  band.adler = static_cast<std::uint32_t>(adler32_z(1, data, band.filtered_bytes));

  const PngBandKind kind =
      form->kind == Kind::Rgb || form->kind == Kind::Rgba ? PngBandKind::FullColour : PngBandKind::Narrow;
  auto deflated =
      deflate_png_band(options.level, kind, std::span(filtered.get(), dict_bytes),
                       std::span(data, band.filtered_bytes), band.last ? PngBandEnd::Last : PngBandEnd::More);
  if (!deflated) {
    band.error = deflated.error();
    return;
  }
  band.deflated = std::move(*deflated);
  band.form = *form;
  band.encoded = true;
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

// Runs `bands[i]` for each i in `which` on the pool, a few ahead of the caller, which waits for them in
// order and hands each finished one to `take`. After a cancel or an error the rest only drain.
enum class BandsEnd { Done, Cancelled };
std::expected<BandsEnd, std::string> run_bands(WorkerPool& pool, Shared& shared,
                                               std::vector<std::unique_ptr<Band>>& bands,
                                               const std::vector<std::size_t>& which,
                                               const std::function<void(const Band&)>& take) {
  const std::size_t window = std::max<std::size_t>(pool.size(), 1) * 2;
  std::optional<std::string> failure;
  bool cancelled = false;
  std::size_t posted = 0, waited = 0;
  while (waited < posted || (posted < which.size() && !failure && !cancelled)) {
    while (!failure && !cancelled && posted < which.size() && posted - waited < window) {
      Band* b = bands[which[posted++]].get();
      pool.post([&shared, b] {
        encode_band(shared, *b);
        b->done.count_down();
      });
    }
    Band& band = *bands[which[waited++]];
    band.done.wait();
    if (failure || cancelled) continue;
    if (band.cancelled) {
      cancelled = true;
    } else if (!band.error.empty()) {
      failure = band.error;
    } else {
      take(band);
    }
  }
  if (failure) return std::unexpected(*failure);
  return cancelled ? BandsEnd::Cancelled : BandsEnd::Done;
}

}  // namespace

bool all_opaque(const std::uint8_t* pixels, std::size_t pixel_count) {
  return all_opaque_bytes(pixels, pixel_count);
}

std::expected<PngEnd, std::string> encode_png(WorkerPool& pool, const PngImageInfo& info,
                                              const PngRowReader& read_rows, const PngByteWriter& write,
                                              const PngEncodeOptions& options) {
  if (info.width == 0 || info.height == 0) return std::unexpected("The image has no pixels");
  if (info.width >= kDimensionLimit || info.height >= kDimensionLimit)
    return std::unexpected("The image is too large for PNG");
  if (std::uint64_t{info.width} * 4 + 1 > kMaxRowBytes)
    return std::unexpected("The image row is too long to encode");
  const std::size_t workers = std::max<std::size_t>(pool.size(), 1);
  std::uint32_t rows_per_band = 1;
  {
    // Enough bands to keep every worker busy, none so small that the dictionaries dominate.
    const std::uint64_t source_row =
        std::uint64_t{info.width} * (info.channels == PngChannels::Rgb ? 3 : 4) + 1;
    const std::uint64_t most = std::max<std::uint64_t>(1, options.band_bytes / source_row);
    const std::uint64_t least = std::max<std::uint64_t>(1, kMinBandBytes / source_row);
    const std::uint64_t even = (std::uint64_t{info.height} + workers - 1) / workers;
    rows_per_band = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::max(least, std::min(most, even)), info.height));
  }
  std::vector<std::unique_ptr<Band>> bands;
  std::vector<std::size_t> all;
  const std::optional<Form> given =
      options.colour == PngColour::AsGiven
          ? std::optional<Form>(Form{info.channels == PngChannels::Rgb ? Kind::Rgb : Kind::Rgba, 8})
          : std::nullopt;
  try {
    for (std::uint32_t next = 0; next < info.height; next += rows_per_band) {
      auto band = std::make_unique<Band>();
      band->first = next;
      band->count = std::min(rows_per_band, info.height - next);
      band->last = next + band->count == info.height;
      band->forced = given;
      all.push_back(bands.size());
      bands.push_back(std::move(band));
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(kNoMemory);
  }

  Shared shared{info, options, read_rows};
  PixelStats seen;  // of the classified bands
  auto read = run_bands(pool, shared, bands, all, [&](const Band& band) {
    if (band.classified) seen.merge(band.stats);
  });
  if (!read) return std::unexpected(read.error());
  if (*read == BandsEnd::Cancelled) return PngEnd::Cancelled;

  // Every pixel is seen, or a band settled the form; the bands in another form are encoded again.
  const int settled = shared.settled.load();
  const Form form = given ? *given : settled >= 0 ? Form{static_cast<Kind>(settled), 8} : smallest_form(seen);
  std::unique_ptr<ColourSet> palette;
  if (form.kind == Kind::Palette) palette = sorted_palette(seen.colours);
  shared.palette = palette.get();
  std::vector<std::size_t> again;
  for (std::size_t i = 0; i < bands.size(); ++i) {
    if (bands[i]->encoded && bands[i]->form == form) continue;
    auto band = std::make_unique<Band>();
    band->first = bands[i]->first;
    band->count = bands[i]->count;
    band->last = bands[i]->last;
    band->forced = form;
    bands[i] = std::move(band);
    again.push_back(i);
  }
  if (!again.empty()) {
    auto redone = run_bands(pool, shared, bands, again, [](const Band&) {});
    if (!redone) return std::unexpected(redone.error());
    if (*redone == BandsEnd::Cancelled) return PngEnd::Cancelled;
  }

  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (auto r = write(kSignature); !r) return std::unexpected(r.error());
  std::uint8_t ihdr[13] = {};
  put_be32(ihdr, info.width);
  put_be32(ihdr + 4, info.height);
  ihdr[8] = form.depth;
  ihdr[9] = static_cast<std::uint8_t>(form.kind);
  if (auto r = write_chunk(write, "IHDR", {ihdr}); !r) return std::unexpected(r.error());
  if (palette) {
    std::vector<std::uint8_t> plte, trns;
    for (std::uint32_t key : palette->values()) {
      plte.insert(plte.end(), {static_cast<std::uint8_t>(key >> 24), static_cast<std::uint8_t>(key >> 16),
                               static_cast<std::uint8_t>(key >> 8)});
      if ((key & 0xFF) != 0xFF) trns.push_back(static_cast<std::uint8_t>(key));
    }
    if (auto r = write_chunk(write, "PLTE", {plte}); !r) return std::unexpected(r.error());
    if (!trns.empty()) {
      if (auto r = write_chunk(write, "tRNS", {trns}); !r) return std::unexpected(r.error());
    }
  }

  const auto header = zlib_header(options.level);
  std::uint32_t adler = 1;
  for (const auto& band : bands) {
    adler = static_cast<std::uint32_t>(
        adler32_combine(adler, band->adler, static_cast<z_off_t>(band->filtered_bytes)));
    std::uint8_t trailer[4];
    put_be32(trailer, adler);
    std::span<const std::uint8_t> head =
        band->first == 0 ? std::span<const std::uint8_t>(header) : std::span<const std::uint8_t>();
    std::span<const std::uint8_t> tail =
        band->last ? std::span<const std::uint8_t>(trailer) : std::span<const std::uint8_t>();
    if (auto r = write_chunk(write, "IDAT", {head, band->deflated, tail}); !r)
      return std::unexpected(r.error());
  }
  if (auto r = write_chunk(write, "IEND", {}); !r) return std::unexpected(r.error());
  return PngEnd::Written;
}

}  // namespace kestrova::platform
