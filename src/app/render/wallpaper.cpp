#include "app/render/wallpaper.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "app/render/blur.h"
#include "app/render/color_text.h"
#include "app/render/gradient.h"
#include "app/render/pixmap_pool.h"
#include "app/render/raster_lru.h"
#include "app/render/render_caches.h"
#include "app/render/wallpaper_svg.h"
#include "app/render/window_frame.h"
#include "common/numeric/saturating_cast.h"
#include "platform/crypto/primitives.h"
#include "platform/image/image_codecs.h"
#include "platform/thread/scoped_workers.h"

namespace kestrova::render {
namespace {

constexpr Rgba kFallbackBackground{24 / 255.0f, 24 / 255.0f, 27 / 255.0f, 1};  // #18181B
constexpr double kSizeEpsilon = 1.0 / 8388608.0;                               // 2^-23

// ---- Background cache

struct BackgroundKey {
  std::optional<GradientOption> gradient;
  std::optional<std::string> image;  // the picture's identity: digest and length, or path and time
  double blur = 0;
  double noise = 0;
  std::uint32_t width = 0, height = 0;
  // Pixels left unpainted, which the caller covers (HoleSpan over width × height; all 0 for none).
  std::uint32_t hole_x0 = 0, hole_x1 = 0, hole_y0 = 0, hole_y1 = 0;
  friend bool operator==(const BackgroundKey&, const BackgroundKey&) = default;
};

}  // namespace

struct BackgroundCache::State {
  State(BackgroundCacheLimits limits, std::shared_ptr<PixmapPool> buffers)
      : limits(limits),
        buffers(std::move(buffers)),
        entries({.budget = limits.budget, .max_entries = limits.entries}) {}

  const BackgroundCacheLimits limits;
  const std::shared_ptr<PixmapPool> buffers;  // may be null
  std::mutex mutex;
  // Guarded by mutex.
  ByteLru<BackgroundKey, std::shared_ptr<const Pixmap>, SharedBytes, OneBucket<BackgroundKey>> entries;
};

BackgroundCache::BackgroundCache(BackgroundCacheLimits limits, std::shared_ptr<PixmapPool> buffers)
    : state_(std::make_unique<State>(limits, std::move(buffers))) {}
BackgroundCache::~BackgroundCache() = default;

namespace {

std::atomic<std::uint64_t> g_fills{0};
std::atomic<std::uint64_t> g_noise_passes{0};

std::optional<std::string> image_identity(const std::string& text) {
  if (text.find("base64,") != std::string::npos) {
    const auto digest = platform::sha256(platform::as_bytes(text));
    std::string id(reinterpret_cast<const char*>(digest.data()), digest.size());
    return "d" + id + std::to_string(text.size());
  }
  auto mtime = platform::regular_file_mtime(text);
  if (!mtime) return std::nullopt;
  return "p" + std::to_string(*mtime) + ":" + text;
}

std::shared_ptr<const Pixmap> cache_lookup(BackgroundCache& backgrounds, const BackgroundKey& key) {
  BackgroundCache::State& cache = backgrounds.state();
  std::lock_guard lock(cache.mutex);
  return cache.entries.find(key).value_or(nullptr);
}

// A background's bytes copied on row bands, but for the hole (the caller's): a fresh 4K copy faults in
// thousands of pages, which one thread would take one after another.
void copy_pixels(const Pixmap& from, Pixmap& to, const HoleSpan& hole) {
  if (from.byte_size() != to.byte_size()) return;
  const std::uint32_t h = from.height();
  const unsigned bands = std::max(render_thread_count(from.width(), h), 1u);
  const std::uint32_t per = (h + bands - 1) / bands;
  const std::size_t left = std::size_t{hole.x0} * 4, right = std::size_t{hole.x1} * 4;
  platform::run_scoped_workers((h + per - 1) / per, [&](std::size_t i) {
    const auto y0 = static_cast<std::uint32_t>(i) * per, y1 = std::min(h, y0 + per);
    for (std::uint32_t y = y0; y < y1;) {
      if (!hole.covers_row(y)) {
        // A run of whole rows at once.
        std::uint32_t end = y + 1;
        while (end < y1 && !hole.covers_row(end)) ++end;
        std::copy(from.row(y), from.row(y) + std::size_t{end - y} * from.stride(), to.row(y));
        y = end;
        continue;
      }
      std::copy(from.row(y), from.row(y) + left, to.row(y));
      std::copy(from.row(y) + right, from.row(y) + from.stride(), to.row(y) + right);
      ++y;
    }
  });
}

HoleSpan key_hole(const BackgroundKey& key) {
  return {key.hole_x0, key.hole_x1, key.hole_y0, key.hole_y1};
}

void cache_store(BackgroundCache& backgrounds, const BackgroundKey& key, const Pixmap& pixmap) {
  BackgroundCache::State& cache = backgrounds.state();
  {
    std::lock_guard lock(cache.mutex);
    if (!cache.entries.keeps(pixmap.byte_size())) return;
  }
  std::shared_ptr<const Pixmap> shared;
  if (cache.buffers) {
    // Every byte but the hole's is copied over, and the hole is never read back.
    auto copy = cache.buffers->take(pixmap.width(), pixmap.height(), PixmapPool::Contents::Any);
    if (!copy) return;
    copy_pixels(pixmap, *copy, key_hole(key));
    shared = std::shared_ptr<Pixmap>(new Pixmap(std::move(*copy)),
                                     [pool = std::weak_ptr<PixmapPool>(cache.buffers)](Pixmap* p) {
                                       std::unique_ptr<Pixmap> owned(p);
                                       if (auto kept = pool.lock()) kept->give_back(std::move(*owned));
                                     });
  } else {
    auto copy = Pixmap::create(pixmap.width(), pixmap.height());
    if (!copy) return;
    copy_pixels(pixmap, *copy, key_hole(key));
    shared = std::make_shared<const Pixmap>(std::move(*copy));
  }
  std::lock_guard lock(cache.mutex);
  cache.entries.insert(key, std::move(shared));
}

void copy_over(Canvas& canvas, const Pixmap& pixels, const HoleSpan& hole) {
  copy_pixels(pixels, canvas.pixmap(), hole);
}

// ---- Noise

constexpr std::uint64_t kNoiseSeed = 0x9e3779b97f4a7c15ull;

std::uint8_t next_noise(std::uint64_t& x) {
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  return static_cast<std::uint8_t>(x >> 24);
}

// A draw is linear over GF(2): `steps` draws are a 64 × 64 bit matrix (column i: the image of bit i).
using NoiseMatrix = std::array<std::uint64_t, 64>;

std::uint64_t apply_matrix(const NoiseMatrix& m, std::uint64_t v) {
  std::uint64_t r = 0;
  for (int i = 0; v != 0; ++i, v >>= 1)
    if (v & 1) r ^= m[i];
  return r;
}

// The noise state `steps` draws after `state`, through the matrices of 2^k draws (squared once): a row band
// starts where its stretch of the pattern starts without drawing everything before it.
std::uint64_t skip_noise(std::uint64_t state, std::uint64_t steps) {
  static const std::array<NoiseMatrix, 64> powers = [] {
    std::array<NoiseMatrix, 64> out{};
    for (int i = 0; i < 64; ++i) {
      std::uint64_t x = std::uint64_t{1} << i;
      (void)next_noise(x);
      out[0][i] = x;
    }
    for (int k = 1; k < 64; ++k)
      for (int i = 0; i < 64; ++i) out[k][i] = apply_matrix(out[k - 1], out[k - 1][i]);
    return out;
  }();
  for (int k = 0; steps != 0; ++k, steps >>= 1)
    if (steps & 1) state = apply_matrix(powers[k], state);
  return state;
}

NoiseMatrix skip_matrix(std::uint64_t steps) {
  NoiseMatrix m{};
  for (int i = 0; i < 64; ++i) m[i] = skip_noise(std::uint64_t{1} << i, steps);
  return m;
}

// The noise of rows [from, to) of a `width`-wide pattern, a row at a time. One chain of draws is a chain of
// dependent shifts; a row is cut into kNoiseLanes pieces drawn side by side, each lane jumping from the end
// of its piece to the start of its piece on the next row. In a row across the hole [hole_x0, hole_x1) only
// the pixels beside it are drawn: a lane jumps over the part of its piece the hole covers.
class NoiseRows {
 public:
  static constexpr std::uint32_t kNoiseLanes = 8;
  NoiseRows(std::uint32_t width, std::uint32_t from, std::uint32_t hole_x0 = 0, std::uint32_t hole_x1 = 0)
      : piece_((width + kNoiseLanes - 1) / kNoiseLanes), drawn_(std::size_t{piece_} * kNoiseLanes) {
    for (std::uint32_t k = 0; k < kNoiseLanes; ++k)
      lanes_[k] = skip_noise(kNoiseSeed, std::uint64_t{from} * width + std::uint64_t{k} * piece_);
    // Every lane draws a whole piece (the last one past the row's end) and then skips width - piece.
    next_row_ = skip_matrix(width - piece_);
    for (std::uint32_t k = 0; k < kNoiseLanes && hole_x1 > hole_x0; ++k) {
      // Pixels [first, a) before the hole and [b, e) after it; the rest of the piece is jumped over.
      const std::uint32_t first = k * piece_, last = first + piece_;
      Beside& p = beside_[k];
      p.a = std::clamp(hole_x0, first, last);
      p.b = std::clamp(hole_x1, p.a, last);
      p.e = std::clamp(width, p.b, last);
      if (p.a == last) continue;  // wholly before the hole: drawn as usual
      if (p.a == first && p.b == last) {
        p.kind = Beside::Kind::Covered;
        if (!has_whole_row_) whole_row_ = skip_matrix(width), has_whole_row_ = true;
        continue;
      }
      p.kind = Beside::Kind::Partly;
      p.over_hole = skip_matrix(p.b - p.a);
      p.to_next_row = skip_matrix(width - (p.e - first));
    }
  }
  // The next row's noise bytes: pixel x is at (x % piece) × lanes + x / piece. With `beside_hole`, only
  // the pixels beside the hole are drawn; the others' bytes are stale.
  const std::uint8_t* next(bool beside_hole = false) {
    std::uint8_t* out = drawn_.data();
    if (!beside_hole) {
      for (std::uint32_t j = 0; j < piece_; ++j, out += kNoiseLanes)
        for (std::uint32_t k = 0; k < kNoiseLanes; ++k) out[k] = next_noise(lanes_[k]);
      for (std::uint64_t& lane : lanes_) lane = apply_matrix(next_row_, lane);
      return drawn_.data();
    }
    for (std::uint32_t k = 0; k < kNoiseLanes; ++k) {
      const Beside& p = beside_[k];
      std::uint64_t& lane = lanes_[k];
      if (p.kind == Beside::Kind::Drawn) {
        for (std::uint32_t j = 0; j < piece_; ++j) out[j * kNoiseLanes + k] = next_noise(lane);
        lane = apply_matrix(next_row_, lane);
        continue;
      }
      if (p.kind == Beside::Kind::Covered) {
        lane = apply_matrix(whole_row_, lane);
        continue;
      }
      const std::uint32_t first = k * piece_;
      for (std::uint32_t x = first; x < p.a; ++x) out[(x - first) * kNoiseLanes + k] = next_noise(lane);
      if (p.b > p.a) lane = apply_matrix(p.over_hole, lane);
      for (std::uint32_t x = p.b; x < p.e; ++x) out[(x - first) * kNoiseLanes + k] = next_noise(lane);
      lane = apply_matrix(p.to_next_row, lane);
    }
    return drawn_.data();
  }
  [[nodiscard]] std::uint32_t piece() const { return piece_; }

 private:
  struct Beside {
    enum class Kind : std::uint8_t { Drawn, Covered, Partly } kind = Kind::Drawn;
    std::uint32_t a = 0, b = 0, e = 0;
    NoiseMatrix over_hole{}, to_next_row{};
  };
  std::uint32_t piece_;
  std::vector<std::uint8_t> drawn_;
  std::array<std::uint64_t, kNoiseLanes> lanes_{};
  NoiseMatrix next_row_{};
  NoiseMatrix whole_row_{};
  bool has_whole_row_ = false;
  std::array<Beside, kNoiseLanes> beside_{};
};

std::uint8_t to_byte(float v) {
  return static_cast<std::uint8_t>(std::min(255.0f, std::max(0.0f, v * 255.0f + 0.5f)));
}

bool exact_size(const Canvas& canvas, double w, double h) {
  return std::abs(std::ceil(w) - canvas.width()) < kSizeEpsilon &&
         std::abs(std::ceil(h) - canvas.height()) < kSizeEpsilon;
}

// An opaque channel byte `c` under the noise byte `n` at alpha `s`, by the overlay mode.
std::uint8_t overlay_opaque(unsigned c, unsigned n, float s) {
  const float noise = static_cast<float>(n) / 255.0f;
  const float t = (2 * noise - 1) * s;
  const float cc = static_cast<float>(c) / 255.0f;
  return to_byte(c >= 128 ? cc + t * (1 - cc) : cc + t * cc);
}

// A pixel that is not opaque, blended in place by the overlay mode.
void overlay_translucent(std::uint8_t* p, std::uint8_t n, float s) {
  const float noise = static_cast<float>(n) / 255.0f;
  const float A = static_cast<float>(p[3]) / 255.0f;
  const float a = std::clamp((1 - s) * A + s, 0.0f, 1.0f);
  const std::uint8_t b = to_byte(a);
  for (int c = 0; c < 3; ++c) {
    const float F = static_cast<float>(p[c]) / 255.0f;
    float v = A >= 2 * F ? 2 * noise * s * F : A * s - 2 * (A - F) * s * (1 - noise);
    v += (1 - A) * noise * s + F * (1 - s);
    p[c] = std::min(to_byte(std::clamp(v, 0.0f, a)), b);
  }
  p[3] = b;
}

// Each pixel blended in place with a grey layer of the noise colour and alpha `s` by the overlay mode.
// The noise bytes are drawn in one sequence (the pattern is that sequence, row after row); the blending
// runs on row bands, opaque pixels through a table of every (channel, noise) pair.
void overlay_noise_in_place(Pixmap& pixmap, float s, const HoleSpan& hole) {
  const std::uint32_t w = pixmap.width(), h = pixmap.height();
  std::vector<std::uint8_t> opaque(65536);
  for (unsigned n = 0; n < 256; ++n)
    for (unsigned c = 0; c < 256; ++c) opaque[n * 256 + c] = overlay_opaque(c, n, s);
  const auto blend_rows = [&](std::uint32_t from, std::uint32_t to) {
    NoiseRows noise(w, from, hole.x0, hole.x1);
    const std::uint32_t piece = noise.piece();
    for (std::uint32_t y = from; y < to; ++y) {
      const std::uint8_t* g = noise.next(hole.covers_row(y));
      std::uint8_t* row = pixmap.row(y);
      // Pixels x0 <= x < x1 of lane k, whose first pixel is k × piece.
      const auto blend = [&](std::uint32_t k, std::uint32_t x0, std::uint32_t x1) {
        for (std::uint32_t x = x0; x < x1; ++x) {
          std::uint8_t* p = row + std::size_t{x} * 4;
          const std::uint8_t n = g[(x - k * piece) * NoiseRows::kNoiseLanes + k];
          if (p[3] != 255) {
            overlay_translucent(p, n, s);
            continue;
          }
          const std::uint8_t* table = opaque.data() + std::size_t{n} * 256;
          p[0] = table[p[0]], p[1] = table[p[1]], p[2] = table[p[2]];
        }
      };
      const bool holed = hole.covers_row(y);
      for (std::uint32_t k = 0; k < NoiseRows::kNoiseLanes; ++k) {
        const std::uint32_t x0 = std::min(w, k * piece), x1 = std::min(w, x0 + piece);
        if (!holed) {
          blend(k, x0, x1);
          continue;
        }
        blend(k, x0, std::min(x1, hole.x0));
        blend(k, std::max(x0, hole.x1), x1);
      }
    }
  };
  const unsigned threads = render_thread_count(w, h);
  const std::uint32_t per = (h + threads - 1) / std::max(threads, 1u);
  platform::run_scoped_workers((h + per - 1) / per, [&](std::size_t i) {
    const auto from = static_cast<std::uint32_t>(i) * per;
    blend_rows(from, std::min(h, from + per));
  });
}

bool parse_positive(std::string_view text, double& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end && std::isfinite(out) && out > 0;
}

}  // namespace

// ---- Layout

WallpaperLayout compute_wallpaper_layout(const WallpaperSettings& settings, double content_width,
                                         double content_height, double scale, bool frame_included) {
  double title = 0, margin = std::max(settings.padding, 0.0);
  if (!frame_included) {
    title = window_frame_bar_height(settings.window_frame.style, scale);
    margin += std::max(settings.inset, 0.0);
  }
  WallpaperLayout out;
  out.content_width = content_width;
  out.content_height = content_height + title;
  out.width = content_width + 2 * margin;
  out.height = out.content_height + 2 * margin;
  const std::string_view ratio = settings.aspect_ratio;
  if (auto colon = ratio.find(':'); colon != std::string_view::npos) {
    double left = 0, right = 0;
    if (parse_positive(ratio.substr(0, colon), left) && parse_positive(ratio.substr(colon + 1), right)) {
      const double r = left / right;
      if (r > out.width / std::max(out.height, 1.0))
        out.width = r * out.height;
      else
        out.height = out.width / r;
    }
  }
  out.offset_x = (out.width - out.content_width) * 0.5;
  out.offset_y = (out.height - out.content_height) * 0.5;
  return out;
}

WallpaperSettings scale_wallpaper_settings(const WallpaperSettings& settings, double scale) {
  WallpaperSettings scaled = settings;
  scaled.padding = std::round(settings.padding * scale);
  scaled.inset = std::round(settings.inset * scale);
  scaled.corners = std::round(settings.corners * scale);
  scaled.spacing = std::round(settings.spacing * scale);
  scaled.background_blur = settings.background_blur * scale;
  return scaled;
}

void apply_wallpaper_preset(WallpaperSettings& settings, const WallpaperPreset& preset) {
  settings.gradient = preset.gradient;
  settings.background_image = preset.background_image;
  settings.background_blur = preset.background_blur.value_or(0);
  settings.noise = preset.noise.value_or(0);
  settings.padding = preset.padding;
  settings.corners = preset.corners;
  settings.shadow = preset.shadow;
  if (preset.spacing) settings.spacing = *preset.spacing;
  settings.window_frame.style = preset.window_frame ? preset.window_frame->style : "none";
}

double fit_tile_scale(double width, double height, double display_scale) {
  if (!(width > 0) || !(height > 0)) return 1;
  const double cw = std::max(std::floor(width / display_scale), 1.0);
  const double ch = std::max(std::floor(height / display_scale), 1.0);
  const double by_width = width / cw, by_height = height / ch;
  if (std::isnan(by_height)) return by_width;
  return std::max(by_width, by_height);
}

// ---- Shadow and decoration

std::optional<CanvasShadow> wallpaper_shadow(double shadow) {
  if (!(shadow > 0)) return std::nullopt;
  const double s = shadow / 100;
  const float alpha = static_cast<float>(std::min(1.0, 0.2 + 0.3 * s));
  return CanvasShadow{Color{0, 0, 0, alpha}, static_cast<float>(50 * s), 0, static_cast<float>(15 * s)};
}

std::optional<CanvasShadow> scaled_shadow_params(double shadow, double scale) {
  auto out = wallpaper_shadow(shadow);
  if (!out) return std::nullopt;
  out->blur = static_cast<float>(out->blur * scale);
  out->offset_y = static_cast<float>(out->offset_y * scale);
  return out;
}

bool image_is_decorated(const WallpaperSettings& settings, bool suppress) {
  if (suppress || settings.balance) return false;
  return settings.shadow > 0 || window_frame_theme(settings.window_frame.style).has_value() ||
         (settings.inset > 0 && settings.corners > 0);
}

// ---- Background

namespace {

// fill_wallpaper without counting: the reduced road paints one background in many strips.
void fill_uncounted(RenderCaches& caches, Canvas& canvas, const WallpaperSettings& settings, float width,
                    float height, std::optional<SkipRect> skip) {
  if (settings.background_image) {
    if (auto picture = decode_image_cached(caches.images, *settings.background_image)) {
      canvas.draw_image_cover(picture->view(), width, height, FilterQuality::Bicubic, skip);
      return;
    }
  }
  if (const auto& gradient = settings.gradient) {
    if (gradient->colors.size() >= 2 || is_builtin_wallpaper_svg(gradient->id)) {
      paint_video_background(caches.artworks, canvas, {gradient->id, gradient->colors, gradient->angle},
                             width, height, skip);
    } else {
      canvas.clear(gradient->colors.empty() ? kFallbackBackground
                                            : parse_color_or(gradient->colors.front(), kFallbackBackground));
    }
    return;
  }
  if (settings.background_image) canvas.clear(kFallbackBackground);
}

// Rows of full pixels a worker paints at a time on the reduced road: below striped_draw's 64, so a strip's
// draws stay on its worker, and a multiple of every factor up to 32.
constexpr std::uint32_t kReducedStripRows = 32;

// The blurred background on the reduced road (`blur_reduction`): the wallpaper painted `margin` pixels
// beyond the canvas in strips of full pixels, each averaged into the reduced copy at once, so no full-size
// offscreen is made; the copy blurred and enlarged onto the canvas. False when a buffer cannot be had.
bool draw_reduced_blur(RenderCaches& caches, Canvas& canvas, const WallpaperSettings& settings, float width,
                       float height, float sigma, std::uint32_t factor, std::uint64_t margin,
                       std::optional<SkipRect> skip) {
  if (factor > kReducedStripRows) return false;
  const std::uint64_t m = (margin + factor - 1) / factor * factor;
  const std::uint64_t rw = (canvas.width() + 2 * m + factor - 1) / factor;
  const std::uint64_t rh = (canvas.height() + 2 * m + factor - 1) / factor;
  if (rw > UINT32_MAX / kReducedStripRows || rh > UINT32_MAX) return false;
  auto reduced = Pixmap::create(static_cast<std::uint32_t>(rw), static_cast<std::uint32_t>(rh));
  if (!reduced) return false;
  const std::uint32_t strip_rows = kReducedStripRows / factor;
  const std::uint32_t strips = (reduced->height() + strip_rows - 1) / strip_rows;
  const auto full_width = static_cast<std::uint32_t>(rw * factor);
  std::atomic<bool> failed{false};
  const float shift = static_cast<float>(m) - 2 * sigma;
  const auto paint_strips = [&](std::uint32_t from, std::uint32_t to) {
    auto strip = Canvas::create(full_width, kReducedStripRows);
    if (!strip) {
      failed = true;
      return;
    }
    for (std::uint32_t i = from; i < to; ++i) {
      strip->clear();
      strip->transform = Transform{};
      strip->translate(shift, shift - static_cast<float>(std::uint64_t{i} * kReducedStripRows));
      fill_uncounted(caches, *strip, settings, width + 4 * sigma, height + 4 * sigma, std::nullopt);
      const std::uint32_t first = i * strip_rows;
      reduce_rows(strip->pixmap(), factor, *reduced, first, std::min(strip_rows, reduced->height() - first));
    }
  };
  const bool linear =
      !settings.background_image && settings.gradient && !is_builtin_wallpaper_svg(settings.gradient->id);
  if (linear) {
    // A gradient is linear between its stops: painted at the reduced size, a pixel is the mean of its
    // square (up to a stop's bend), and no full-size pixel is painted.
    Canvas small = Canvas::init_state(std::move(*reduced));
    small.scale(1.0f / static_cast<float>(factor), 1.0f / static_cast<float>(factor));
    small.translate(shift, shift);
    fill_uncounted(caches, small, settings, width + 4 * sigma, height + 4 * sigma, std::nullopt);
    reduced = std::move(small).into_pixmap();
  } else {
    // The first strip on this thread: a picture or an artwork is decoded once, before the workers ask.
    paint_strips(0, 1);
    const unsigned workers = std::min(render_thread_count(full_width, strips * kReducedStripRows), strips);
    const std::uint32_t per = (strips - 1 + std::max(workers, 1u) - 1) / std::max(workers, 1u);
    if (per > 0) {
      platform::run_scoped_workers((strips - 1 + per - 1) / per, [&](std::size_t w) {
        const auto from = 1 + static_cast<std::uint32_t>(w) * per;
        paint_strips(from, std::min(strips, from + per));
      });
    }
    if (failed) return false;
  }
  if (canvas.is_plain()) {
    // The enlargement reads no reduced pixel that lies wholly under the skipped pixels: their blur is
    // left out (under a 4K card, most of the blur's work).
    const HoleSpan full = hole_span(skip ? &*skip : nullptr, canvas.width(), canvas.height());
    const auto first_unread = [&](std::uint32_t v) {
      return static_cast<std::uint32_t>((v + m + factor - 1) / factor + 1);
    };
    const auto end_unread = [&](std::uint32_t v) {
      const std::uint64_t end = (v + m) / factor;
      return static_cast<std::uint32_t>(end > 0 ? end - 1 : 0);
    };
    HoleSpan unread;
    if (full.x1 > full.x0 && full.y1 > full.y0)
      unread = {first_unread(full.x0), end_unread(full.x1), first_unread(full.y0), end_unread(full.y1)};
    blur_pixmap_padded(*reduced, reduced_blur_sigma(sigma, factor), &unread);
    enlarge_over(*reduced, factor, m, m, canvas.pixmap(), skip ? &*skip : nullptr);
    return true;
  }
  blur_pixmap_padded(*reduced, reduced_blur_sigma(sigma, factor));
  // Through the canvas's transform, clip or opacity: enlarged to the full offscreen, drawn as one image.
  if (rh * factor > UINT32_MAX) return false;
  auto whole = Pixmap::create(full_width, static_cast<std::uint32_t>(rh * factor));
  if (!whole) return false;
  enlarge_over(*reduced, factor, 0, 0, *whole);
  const float mf = static_cast<float>(m);
  canvas.draw_image_with(whole->view(), -mf, -mf, static_cast<float>(whole->width()),
                         static_cast<float>(whole->height()), FilterQuality::Bilinear, std::nullopt);
  return true;
}

}  // namespace

void fill_wallpaper(RenderCaches& caches, Canvas& canvas, const WallpaperSettings& settings, float width,
                    float height, std::optional<SkipRect> skip) {
  ++g_fills;
  fill_uncounted(caches, canvas, settings, width, height, skip);
}

void draw_wallpaper_blurred(RenderCaches& caches, Canvas& canvas, const WallpaperSettings& settings,
                            float width, float height, std::optional<SkipRect> skip) {
  const bool has_background = settings.gradient || settings.background_image;
  if (!has_background || !(settings.background_blur > 0)) {
    fill_wallpaper(caches, canvas, settings, width, height, skip);
    return;
  }
  const float sigma = static_cast<float>(settings.background_blur / 100 * 50);
  const std::uint64_t extent = box_kernel_extent(sigma);
  const std::uint64_t margin = std::max(saturating_cast<std::uint64_t>(std::ceil(2.0 * sigma)),
                                        extent > UINT64_MAX / 3 ? UINT64_MAX : 3 * extent);
  // Painted 2 sigma beyond every edge before blurring, so the edges keep their colour.
  if (const std::uint32_t factor = blur_reduction(sigma);
      factor > 1 && draw_reduced_blur(caches, canvas, settings, width, height, sigma, factor, margin, skip)) {
    ++g_fills;
    return;
  }
  const std::uint64_t ow = std::uint64_t{canvas.width()} + 2 * std::min<std::uint64_t>(margin, UINT32_MAX);
  const std::uint64_t oh = std::uint64_t{canvas.height()} + 2 * std::min<std::uint64_t>(margin, UINT32_MAX);
  std::optional<Canvas> offscreen;
  if (ow <= UINT32_MAX && oh <= UINT32_MAX)
    offscreen = Canvas::create(static_cast<std::uint32_t>(ow), static_cast<std::uint32_t>(oh));
  if (offscreen) {
    const float m = static_cast<float>(margin);
    offscreen->translate(m - 2 * sigma, m - 2 * sigma);
    fill_wallpaper(caches, *offscreen, settings, width + 4 * sigma, height + 4 * sigma, std::nullopt);
    blur_pixmap_padded(offscreen->pixmap(), sigma);
    const Pixmap& blurred = offscreen->pixmap();
    canvas.draw_image_with(blurred.view(), -m, -m, static_cast<float>(blurred.width()),
                           static_cast<float>(blurred.height()), FilterQuality::Bilinear, std::nullopt);
    return;
  }
  fill_wallpaper(caches, canvas, settings, width, height, std::nullopt);
  blur_canvas(canvas.pixmap(), sigma);
}

void apply_noise(Canvas& canvas, float width, float height, double noise, std::optional<SkipRect> skip) {
  if (!(width > 0) || !(height > 0) || !(noise > 0)) return;
  ++g_noise_passes;
  const float s = static_cast<float>(std::min(1.0, noise / 100 * 0.3));
  if (canvas.is_plain() && exact_size(canvas, width, height)) {
    overlay_noise_in_place(canvas.pixmap(), s,
                           hole_span(skip ? &*skip : nullptr, canvas.width(), canvas.height()));
    return;
  }
  const auto nw = std::max<std::uint32_t>(saturating_cast<std::uint32_t>(std::ceil(double{width})), 1);
  const auto nh = std::max<std::uint32_t>(saturating_cast<std::uint32_t>(std::ceil(double{height})), 1);
  auto grain = Pixmap::create(nw, nh);
  if (!grain) return;
  std::uint64_t state = kNoiseSeed;
  std::uint8_t* p = grain->data();
  for (std::size_t i = 0, n = std::size_t{nw} * nh; i < n; ++i, p += 4) {
    p[0] = p[1] = p[2] = next_noise(state);
    p[3] = 255;
  }
  canvas.save();
  canvas.shadow.reset();
  canvas.opacity = s;
  canvas.draw_image_blend(grain->view(), 0, 0, width, height, BlendMode::Overlay);
  canvas.restore();
}

void paint_wallpaper_background(RenderCaches& caches, Canvas& canvas, const WallpaperSettings& settings,
                                float width, float height, std::optional<SkipRect> skip) {
  paint_wallpaper_background(caches, caches.backgrounds, canvas, settings, width, height, skip);
}

void paint_wallpaper_background(RenderCaches& caches, BackgroundCache& backgrounds, Canvas& canvas,
                                const WallpaperSettings& settings, float width, float height,
                                std::optional<SkipRect> skip, const std::atomic<bool>* overtaken) {
  if (!settings.gradient && !settings.background_image) {
    draw_wallpaper_blurred(caches, canvas, settings, width, height, skip);
    return;
  }
  const bool cacheable = canvas.is_plain() && std::abs(double{width} - canvas.width()) < kSizeEpsilon &&
                         std::abs(double{height} - canvas.height()) < kSizeEpsilon;
  std::optional<std::string> image_id;
  if (settings.background_image) image_id = image_identity(*settings.background_image);
  if (!cacheable) {
    draw_wallpaper_blurred(caches, canvas, settings, width, height, skip);
    apply_noise(canvas, width, height, settings.noise);
    return;
  }
  // Cheap backgrounds are painted around the skipped pixels each time; a blurred or grained one is kept,
  // its skipped pixels with it (unpainted), so the hole is part of its key.
  const bool costly = settings.background_blur > 0 || settings.noise > 0;
  if (skip && !costly) {
    draw_wallpaper_blurred(caches, canvas, settings, width, height, skip);
    return;
  }
  const HoleSpan hole = hole_span(skip ? &*skip : nullptr, canvas.width(), canvas.height());
  BackgroundKey with_noise{settings.gradient, image_id,       settings.background_blur,
                           settings.noise,    canvas.width(), canvas.height()};
  std::optional<SkipRect> painted_skip;
  if (hole.x1 > hole.x0 && hole.y1 > hole.y0) {
    with_noise.hole_x0 = hole.x0, with_noise.hole_x1 = hole.x1;
    with_noise.hole_y0 = hole.y0, with_noise.hole_y1 = hole.y1;
    painted_skip = skip;
  }
  const HoleSpan kept = key_hole(with_noise);
  // A copy into the cache costs as much as a fill's page faults: skipped for a size no longer wanted.
  const auto store = [&](const BackgroundKey& key) {
    if (overtaken == nullptr || !overtaken->load(std::memory_order_relaxed))
      cache_store(backgrounds, key, canvas.pixmap());
  };
  if (auto hit = cache_lookup(backgrounds, with_noise)) {
    copy_over(canvas, *hit, kept);
    return;
  }
  const bool noisy = settings.noise > 0;
  BackgroundKey without_noise = with_noise;
  without_noise.noise = 0;
  bool plain_missed = false;
  if (noisy && backgrounds.state().limits.keeps_unnoised) {
    if (auto hit = cache_lookup(backgrounds, without_noise)) {
      copy_over(canvas, *hit, kept);
      apply_noise(canvas, width, height, settings.noise, painted_skip);
      store(with_noise);
      return;
    }
    plain_missed = true;
  }
  draw_wallpaper_blurred(caches, canvas, settings, width, height, painted_skip);
  if (plain_missed) store(without_noise);
  if (noisy) apply_noise(canvas, width, height, settings.noise, painted_skip);
  store(with_noise);
}

std::optional<DisplayImage> background_preview(RenderCaches& caches, const WallpaperSettings& settings,
                                               std::uint32_t width, std::uint32_t height) {
  if (!settings.gradient && !settings.background_image) return std::nullopt;
  if (!(settings.background_blur > 0) && !(settings.noise > 0)) {
    if (settings.background_image) {
      auto picture = decode_image_cached(caches.images, *settings.background_image);
      if (!picture) return std::nullopt;
      return display_image_max_1024(*picture);
    }
    if (is_builtin_wallpaper_svg(settings.gradient->id) || settings.gradient->colors.size() < 3)
      return std::nullopt;
  }
  std::optional<std::string> image_id;
  if (settings.background_image) image_id = image_identity(*settings.background_image);
  BackgroundKey key{settings.gradient,        image_id,
                    settings.background_blur, settings.noise,
                    std::max(width, 1u),      std::max(height, 1u)};
  auto hit = cache_lookup(caches.backgrounds, key);
  if (!hit) return std::nullopt;
  return display_image_max_1024(*hit);
}

std::optional<std::string> trimmed_non_empty(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return std::nullopt;
  const auto last = text.find_last_not_of(kSpace);
  return std::string(text.substr(first, last - first + 1));
}

BackgroundCacheStats background_cache_stats(const BackgroundCache& backgrounds) {
  BackgroundCache::State& cache = backgrounds.state();
  std::lock_guard lock(cache.mutex);
  return {cache.entries.size(), cache.entries.bytes(), g_fills.load(), g_noise_passes.load()};
}

void clear_background_cache(BackgroundCache& backgrounds) {
  BackgroundCache::State& cache = backgrounds.state();
  std::lock_guard lock(cache.mutex);
  cache.entries.clear();
}

}  // namespace kestrova::render
