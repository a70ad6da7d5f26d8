#include "app/render/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/annotation/annotation_fonts.h"
#include "app/render/blur.h"
#include "app/render/raster_lru.h"
#include "common/numeric/saturating_cast.h"
#include "common/text/code_points.h"

namespace kestrova::render {
namespace {

// Label pixels [left, right) × [top, bottom).
struct PixelBox {
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;
  [[nodiscard]] bool empty() const { return right <= left || bottom <= top; }
};

// The label pixels that can show on the canvas when the label is drawn through `full`: the canvas, grown
// by `margin` device pixels, mapped back into the label and grown by the two taps of the bilinear filter.
// Empty when the transform cannot be inverted (the label then covers no area).
PixelBox reachable_label_pixels(const Transform& full, double canvas_w, double canvas_h, double margin,
                                std::uint32_t label_w, std::uint32_t label_h) {
  const double a = full.sx, b = full.kx, c = full.ky, d = full.sy, tx = full.tx, ty = full.ty;
  const double det = a * d - b * c;
  if (!std::isfinite(det) || det == 0 || !std::isfinite(tx) || !std::isfinite(ty)) return {};
  double u0 = INFINITY, v0 = INFINITY, u1 = -INFINITY, v1 = -INFINITY;
  for (double x : {-margin, canvas_w + margin}) {
    for (double y : {-margin, canvas_h + margin}) {
      const double dx = x - tx, dy = y - ty;
      const double u = (d * dx - b * dy) / det, v = (a * dy - c * dx) / det;
      u0 = std::min(u0, u), u1 = std::max(u1, u), v0 = std::min(v0, v), v1 = std::max(v1, v);
    }
  }
  if (!(u0 <= u1 && v0 <= v1)) return {};
  auto clamp_to = [](double value, std::uint32_t limit) {
    return static_cast<std::int64_t>(std::clamp(value, 0.0, static_cast<double>(limit)));
  };
  return {clamp_to(std::floor(u0) - 2, label_w), clamp_to(std::floor(v0) - 2, label_h),
          clamp_to(std::ceil(u1) + 2, label_w), clamp_to(std::ceil(v1) + 2, label_h)};
}

// Device pixels around the canvas whose label pixels still reach it through the shadow.
double shadow_margin(const Canvas& canvas) {
  double margin = 2;
  if (!canvas.shadow) return margin;
  const CanvasShadow& sh = *canvas.shadow;
  const double s = canvas.shadow_scale;
  const double extra = (std::abs(double{sh.offset_x}) + std::abs(double{sh.offset_y})) * s +
                       3.0 * box_kernel_extent(sh.blur * canvas.shadow_scale * 0.5f) + 2;
  return std::isfinite(extra) ? margin + extra : margin;
}

// Writes one glyph's coverage into the label's mask (cut to `box`): a pixel keeps the larger coverage where
// glyphs overlap, not a sum. `ink` grows to the label pixels written.
void composite_glyph(Mask& mask, const PixelBox& box, const platform::GlyphBitmap& glyph, float pen,
                     float baseline, PixelBox& ink) {
  const platform::GlyphBox& g = glyph.box;
  const float top = baseline - static_cast<float>(g.ymin + static_cast<std::int64_t>(g.height));
  for (std::uint32_t r = 0; r < g.height; ++r) {
    const std::int64_t py = static_cast<std::int64_t>(std::round(static_cast<float>(r) + top)) - box.top;
    if (py < 0 || py >= box.bottom - box.top) continue;
    std::uint8_t* row = mask.row(static_cast<std::uint32_t>(py));
    const std::uint8_t* coverage = glyph.coverage->data() + std::size_t{r} * g.width;
    for (std::uint32_t col = 0; col < g.width; ++col) {
      const std::uint8_t v = coverage[col];
      if (v == 0) continue;
      const std::int64_t px =
          static_cast<std::int64_t>(std::round(static_cast<float>(col) + static_cast<float>(g.xmin) + pen)) -
          box.left;
      if (px < 0 || px >= box.right - box.left) continue;
      row[px] = std::max(row[px], v);
      ink.left = std::min(ink.left, px + box.left), ink.right = std::max(ink.right, px + box.left + 1);
      ink.top = std::min(ink.top, py + box.top), ink.bottom = std::max(ink.bottom, py + box.top + 1);
    }
  }
}

// The face that draws `c`: the label's own, else "mono" when only that face has it (DejaVu Sans lacks a
// few technical symbols, such as the Escape key's ⎋, that DejaVu Sans Mono has).
const LoadedFont* face_for(const LoadedFont* primary, char32_t c) {
  if (primary->font->has_glyph(c)) return primary;
  const LoadedFont* mono = annotation_font("mono", primary->bold);
  if (mono && mono != primary && mono->font->has_glyph(c)) return mono;
  return primary;
}

std::string utf8_of(char32_t c) {
  std::string s;
  append_utf8(s, c);
  return s;
}

// The advance of the text in pixels at `size`, each character from the face that draws it.
float advance_with_fallback(const LoadedFont* font, std::string_view text, float size) {
  const platform::FontLineMetrics* metrics = font->font->line_metrics();
  const std::u32string chars = decode_utf8_lossy(text);
  if (std::all_of(chars.begin(), chars.end(), [&](char32_t c) { return face_for(font, c) == font; })) {
    return static_cast<float>(font->font->advance_sum(text)) * size /
           static_cast<float>(metrics->units_per_em);
  }
  float sum = 0;
  for (char32_t c : chars) {
    const LoadedFont* face = face_for(font, c);
    const platform::FontLineMetrics* m = face->font->line_metrics();
    if (!m) m = metrics;
    sum +=
        static_cast<float>(face->font->advance_sum(utf8_of(c))) * size / static_cast<float>(m->units_per_em);
  }
  return sum;
}

// A label's glyph coverage over label pixels [left, left + width) × [top, top + height) and the label
// pixels in it that hold ink (empty when none do).
struct Coverage {
  std::int64_t left = 0, top = 0;
  Mask mask;
  PixelBox ink;
};

// What a label's pixels depend on besides the cut: the font, the text and the pixel layout.
struct Run {
  const LoadedFont* font;
  std::string_view text;
  float pixel_size, margin, baseline;
};

// The run's coverage over `box`; glyphs that land wholly outside it are only measured.
std::shared_ptr<const Coverage> rasterise_coverage(const Run& run, const PixelBox& box) {
  auto mask = Mask::create(static_cast<std::uint32_t>(box.right - box.left),
                           static_cast<std::uint32_t>(box.bottom - box.top));
  if (!mask) return nullptr;
  auto out = std::make_shared<Coverage>(
      Coverage{box.left, box.top, std::move(*mask), {INT64_MAX, INT64_MAX, INT64_MIN, INT64_MIN}});
  // Repeated letters are measured and rasterised once; letters outside the cut are only measured.
  struct Glyph {
    platform::GlyphBox reach;
    std::optional<platform::GlyphBitmap> bitmap;
  };
  std::unordered_map<char32_t, std::optional<Glyph>> glyphs;
  float pen = run.margin;
  auto reaches = [&](const platform::GlyphBox& g) {
    const double left = double{pen} + g.xmin,
                 top = double{run.baseline} - (g.ymin + static_cast<double>(g.height));
    return left - 1 < box.right && left + g.width + 1 > box.left && top - 1 < box.bottom &&
           top + g.height + 1 > box.top;
  };
  for (char32_t c : decode_utf8_lossy(run.text)) {
    auto [it, fresh] = glyphs.try_emplace(c);
    std::optional<Glyph>& glyph = it->second;
    if (fresh) {
      auto measured = face_for(run.font, c)->font->rasterize_glyph(c, run.pixel_size, reaches);
      if (measured) glyph = Glyph{measured->box, measured->coverage ? std::move(measured) : std::nullopt};
    } else if (glyph && !glyph->bitmap && reaches(glyph->reach)) {
      glyph->bitmap = face_for(run.font, c)->font->rasterize_glyph(c, run.pixel_size);
    }
    if (!glyph) continue;  // the face cannot load it
    if (glyph->bitmap && glyph->bitmap->coverage && reaches(glyph->reach)) {
      composite_glyph(out->mask, box, *glyph->bitmap, pen, run.baseline, out->ink);
    }
    pen += static_cast<float>(glyph->reach.advance);
  }
  return out;
}

// Premultiplied colour bytes of each coverage: the colour at its alpha scaled by the coverage.
std::array<std::array<std::uint8_t, 4>, 256> coverage_colours(Color color) {
  const auto [cr, cg, cb, ca] = color_bytes(color);
  const float alpha_scale = static_cast<float>(ca) / 255.0f;
  std::array<std::array<std::uint8_t, 4>, 256> table{};
  for (unsigned v = 1; v < 256; ++v) {
    const auto alpha = static_cast<unsigned>(
        std::min(std::round(static_cast<float>(v) / 255.0f * alpha_scale * 255.0f), 255.0f));
    table[v] = {static_cast<std::uint8_t>(cr * alpha / 255), static_cast<std::uint8_t>(cg * alpha / 255),
                static_cast<std::uint8_t>(cb * alpha / 255), static_cast<std::uint8_t>(alpha)};
  }
  return table;
}

constexpr std::uint64_t kMaxKeptLabelBytes = kTextRasterBudget / 4;

}  // namespace

struct CoverageBytes {
  std::uint64_t operator()(const std::shared_ptr<const Coverage>& coverage) const {
    return coverage->mask.byte_size();
  }
};

struct TextRasterCache::State {
  std::mutex mutex;
  // All guarded by mutex.
  ByteLru<std::string, std::shared_ptr<const Coverage>, CoverageBytes> labels{{.budget = kTextRasterBudget}};
  std::uint64_t rasterised = 0;
};

TextRasterCache::TextRasterCache() : state_(std::make_unique<State>()) {}
TextRasterCache::~TextRasterCache() = default;

TextRasterStats text_raster_stats(const TextRasterCache& cache) {
  TextRasterCache::State& s = cache.state();
  std::lock_guard lock(s.mutex);
  return {s.labels.size(), s.labels.bytes(), s.labels.peak_bytes(), s.rasterised};
}

void clear_text_raster_cache(TextRasterCache& cache) {
  TextRasterCache::State& s = cache.state();
  std::lock_guard lock(s.mutex);
  s.labels.clear();
}

namespace {

// The whole label's coverage from the cache, rasterised and kept on a miss.
std::shared_ptr<const Coverage> cached_coverage(TextRasterCache& cache, const Run& run,
                                                std::string_view family, float size, const PixelBox& whole) {
  TextRasterCache::State& s = cache.state();
  std::string key = fmt::format("{}:{}:{}:{}:{}", family, run.font->bold, std::bit_cast<std::uint32_t>(size),
                                std::bit_cast<std::uint32_t>(run.pixel_size), run.text);
  {
    std::lock_guard lock(s.mutex);
    if (auto hit = s.labels.find(key)) return *hit;
  }
  std::shared_ptr<const Coverage> made = rasterise_coverage(run, whole);
  if (!made) return nullptr;
  std::lock_guard lock(s.mutex);
  ++s.rasterised;
  if (s.labels.contains(key)) return made;  // another thread made it meanwhile
  s.labels.insert(std::move(key), made);
  return made;
}

// A label's device transform without its scale when that scale moves no label pixel by more than
// `kUnitDrift` (an output size whose sides scale a composition a hair apart, as 1280×720 does 2276×1280,
// leaves a label rasterised at the mean scale at 0.9999 × 1.0001): resampling would only shift its
// pixels by that fraction, at the painter's price. Its middle stays where it was.
constexpr double kUnitDrift = 0.25;
Transform unit_if_near(const Transform& full, const Pixmap& label) {
  const double w = label.width(), h = label.height();
  if (full.kx != 0 || full.ky != 0 || (full.sx == 1.0f && full.sy == 1.0f) ||
      !(std::abs(full.sx - 1.0) * w <= kUnitDrift && std::abs(full.sy - 1.0) * h <= kUnitDrift))
    return full;
  return Transform::from_translate(static_cast<float>(full.tx + (full.sx - 1.0) * w / 2),
                                   static_cast<float>(full.ty + (full.sy - 1.0) * h / 2));
}

// The label drawn source-over where the painter would only move it: with no scale left over (the label is
// rasterised at the canvas's own scale), the painter puts it on the nearest whole pixel without
// resampling, and so does this, with the painter's source-over rounding, but without its conversion of
// every label and canvas pixel to its own byte order and back. False, drawing nothing, where the painter
// is needed: a clip, an opacity, a shadow, any scale, rotation or skew (a canvas scaled unevenly leaves
// the label a scale of its own, which the painter resamples).
bool draw_label_direct(Canvas& canvas, const Pixmap& label, const Transform& full) {
  if (canvas.clip_mask() || canvas.opacity != 1.0f || canvas.shadow || full.kx != 0 || full.ky != 0 ||
      full.sx != 1.0f || full.sy != 1.0f || !std::isfinite(full.tx) || !std::isfinite(full.ty))
    return false;
  const double fx = std::clamp(std::floor(double{full.tx} + 0.5), -1e15, 1e15);
  const double fy = std::clamp(std::floor(double{full.ty} + 0.5), -1e15, 1e15);
  const auto ox = static_cast<std::int64_t>(fx), oy = static_cast<std::int64_t>(fy);
  const std::int64_t w = label.width(), h = label.height(), cw = canvas.width(), ch = canvas.height();
  const std::int64_t x0 = std::max<std::int64_t>(ox, 0), x1 = std::min(ox + w, cw);
  if (x1 <= x0) return true;
  for (std::int64_t y = std::max<std::int64_t>(oy, 0); y < std::min(oy + h, ch); ++y)
    source_over_span(canvas.pixmap().row(static_cast<std::uint32_t>(y)) + x0 * 4,
                     label.row(static_cast<std::uint32_t>(y - oy)) + (x0 - ox) * 4,
                     static_cast<std::size_t>(x1 - x0));
  return true;
}

}  // namespace

TextMetrics measure_text(std::string_view text, std::string_view family, float size, bool bold) {
  const LoadedFont* font = annotation_font(family, bold);
  const platform::FontLineMetrics* metrics = font ? font->font->line_metrics() : nullptr;
  if (!metrics) {
    const auto count = static_cast<float>(decode_utf8_lossy(text).size());
    return {count * size * 0.55f, 0.8f * size, 0.2f * size};
  }
  const float scale = size / static_cast<float>(metrics->units_per_em);
  return {advance_with_fallback(font, text, size), static_cast<float>(metrics->ascender) * scale,
          -static_cast<float>(metrics->descender) * scale};
}

void draw_text(Canvas& canvas, std::string_view text, std::string_view family, bool bold, float size, float x,
               float y, Color color, bool center_x, bool center_y, TextRasterCache* cache) {
  if (text.empty() || !(size > 0)) return;
  const TextMetrics m = measure_text(text, family, size, bold);
  const float x0 = center_x ? x - m.width / 2 : x;
  const float y0 = center_y ? y + (m.ascent - m.descent) / 2 : y;

  const float pixel_size = std::clamp(canvas.transform_scale() * size, 1.0f, 800.0f);
  if (std::isnan(pixel_size)) return;
  const float k = pixel_size / size;
  const float margin = std::ceil(0.6f * pixel_size);
  const std::uint32_t label_w =
      std::max<std::uint32_t>(saturating_cast<std::uint32_t>(std::ceil(m.width * k + 2 * margin)), 1);
  const std::uint32_t label_h = std::max<std::uint32_t>(
      saturating_cast<std::uint32_t>(std::ceil((m.ascent + m.descent) * k + 2 * margin)), 1);
  const float baseline = m.ascent * k + margin;
  const Transform label_transform =
      Transform::from_translate(x0 - margin / k, y0 - baseline / k).pre_scale(1 / k, 1 / k);

  // A long label at a large size would be gigabytes: only the label pixels that can reach the canvas (or
  // cast a shadow onto it) are made. The shadow is decided on the whole label, as it would be uncut.
  const PixelBox box = reachable_label_pixels(canvas.transform.pre_concat(label_transform), canvas.width(),
                                              canvas.height(), shadow_margin(canvas), label_w, label_h);
  if (box.empty()) return;
  const LoadedFont* font = annotation_font(family, bold);
  if (!font) return;

  const Run run{font, text, pixel_size, margin, baseline};
  std::shared_ptr<const Coverage> coverage;
  if (cache && std::uint64_t{label_w} * label_h <= kMaxKeptLabelBytes) {
    coverage = cached_coverage(*cache, run, family, size, {0, 0, label_w, label_h});
  } else {
    coverage = rasterise_coverage(run, box);
  }
  if (!coverage) return;

  // Transparent label pixels change nothing: the label drawn is its ink (with the filter's reach around it)
  // within the reachable box.
  const PixelBox drawn{std::max(box.left, coverage->ink.left - 2), std::max(box.top, coverage->ink.top - 2),
                       std::min(box.right, coverage->ink.right + 2),
                       std::min(box.bottom, coverage->ink.bottom + 2)};
  if (drawn.empty()) return;
  auto label = Pixmap::create_unset(static_cast<std::uint32_t>(drawn.right - drawn.left),
                                    static_cast<std::uint32_t>(drawn.bottom - drawn.top));
  if (!label) return;
  const auto colours = coverage_colours(color);
  for (std::uint32_t j = 0; j < label->height(); ++j) {
    const std::uint8_t* from = coverage->mask.row(static_cast<std::uint32_t>(drawn.top - coverage->top + j)) +
                               (drawn.left - coverage->left);
    std::uint8_t* to = label->row(j);
    for (std::uint32_t i = 0; i < label->width(); ++i)
      std::memcpy(to + std::size_t{i} * 4, &colours[from[i]], 4);
  }

  const Transform placed =
      label_transform.pre_translate(static_cast<float>(drawn.left), static_cast<float>(drawn.top));
  canvas.save();
  if (canvas.shadow && !canvas.casts_image_shadow(label_w, label_h, label_transform)) canvas.shadow.reset();
  if (!draw_label_direct(canvas, *label, unit_if_near(canvas.transform.pre_concat(placed), *label)))
    canvas.draw_image_transform(label->view(), placed, FilterQuality::Bilinear);
  canvas.restore();
}

}  // namespace kestrova::render
