/*
 * Paints one preview frame: the marks, their selection outlines and the mark being drawn, over
 * pixels that are already in place. Each frame advances the shared frame counter, turns the
 * annotations into a list of entries, works out the base geometry and then paints from bottom to
 * top. The selection and any drag decide whether the marks go down as one cached group or are
 * split so that selected ones can be painted live. The base must be built before anything is
 * painted, and cache eviction comes last because it measures age against this frame's counter.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <utility>

#include "app/render/decoration.h"
#include "app/render/wallpaper.h"
#include "app/render/window_frame.h"
#include "app/windows/editor/stage/preview_frame.h"
#include "common/numeric/saturating_cast.h"

namespace kestrova {
using namespace preview_detail;

// Collects the images retired earlier and those of entries that have aged out, then hands them to
// the painter together. An entry last used in this frame has age 0 and stays; with a limit of 4
// and the counter at 10, one last used in frame 6 goes and one from frame 7 stays.
void PreviewFrame::end_of_frame() {
  std::vector<DisplayImage> release = std::move(caches_.retired_images_);
  // A moved-from vector is valid but its contents are unspecified, so it is cleared to keep these
  // images from being released again next frame.
  caches_.retired_images_.clear();
  const std::uint64_t now = caches_.frame_counter_;
  auto single_image = [](const PreviewRasterCaches::SingleEntry& e) { return e.raster.image; };
  auto group_image = [](const PreviewRasterCaches::GroupEntry& e) { return e.image(); };
  evict_cache_by_age(caches_.redaction_raster_cache_, now, kRedactionAge, release, single_image);
  // With a limit of 1, a drag raster goes as soon as one frame passes without using it.
  evict_cache_by_age(caches_.redaction_drag_cache_, now, 1, release, single_image);
  evict_cache_by_age(caches_.annotation_raster_cache_, now, kRasterAge, release, single_image);
  evict_cache_by_age(caches_.group_raster_cache_, now, kRasterAge, release, group_image);
  for (const DisplayImage& image : release) {
    painter_.release_image(image);
    ++caches_.counters_.released;
  }
}

namespace {

bool frame_named(const WallpaperSettings& w) {
  return render::window_frame_theme(w.window_frame.style).has_value();
}

bool wallpaper_draws(const WallpaperSettings& w) {
  return w.gradient.has_value() || w.background_image.has_value();
}

// Corners and shadow count only without balance, while balance without layers is enough by itself,
// even with every size at zero.
bool wallpaper_is_visible(const WallpaperSettings& w, bool has_layers) {
  return wallpaper_draws(w) || w.padding > 0 || w.inset > 0 || frame_named(w) ||
         (!w.balance && (w.corners > 0 || w.shadow > 0)) || (w.balance && !has_layers);
}

bool wallpaper_has_no_margin(const WallpaperSettings& w, bool has_layers) {
  if (has_layers) return !frame_named(w);
  if (w.balance) return frame_named(w) && w.inset <= 0 && w.corners <= 0;
  if (!(w.inset <= 0)) return false;
  return frame_named(w) ? w.corners <= 0 : (w.corners > 0 || w.shadow > 0);
}

// Whether the frame sets the screenshot in from the card's edge (an inset band, rounded corners or a shadow
// drawn around it).
bool window_frame_inset(const WallpaperSettings& w, bool has_layers) {
  if (has_layers || !wallpaper_is_visible(w, has_layers)) return false;
  if (w.balance) return !frame_named(w) && (w.corners > 0 || w.shadow > 0);
  if (wallpaper_draws(w)) return true;
  if (w.corners > 0 || w.shadow > 0) return false;
  // Only padding, an inset or a named frame can have made the wallpaper visible by this point.
  // Padding 20 without a named frame therefore gives true, and a named frame gives false.
  return !frame_named(w);
}

// Only effect redactions count, and touching the edge is not reaching outside: with a width of
// 100, a right edge at 100 gives false and one at 100.5 gives true.
bool reaches_outside(const Annotation& a, double width, double height) {
  if (!is_effect_redaction(a)) return false;
  const Bounds b = a.bounds();
  return b.min_x < 0 || b.min_y < 0 || b.max_x > width || b.max_y > height;
}

}  // namespace

// Where the screenshot lies in the output, what of the output is visible, and what lies beneath the marks:
// the composed output once the window has it, else the screenshot with the composed output around it.
void PreviewFrame::build_base(const std::vector<Entry>& working) {
  PreviewBase& b = base_;
  const WallpaperSettings& w = state_.wallpaper;
  const bool has_layers = !state_.layers.empty();
  const bool colours = frame_named(w);
  const double bar = render::window_frame_bar_height(w.window_frame.style, state_.scale);
  const double layer_inset = has_layers ? std::max(w.inset, 0.0) : 0.0;
  const double iw = std::max(0.0, double{state_.image_width}),
               ih = std::max(0.0, double{state_.image_height});
  const render::FrameInsets& insets = state_.frame_insets;
  b.scale = state_.scale;
  b.composite_ready = state_.composite_ready;
  // A missing picture gives 0 by 0; callers test the pointer and then fall back to the
  // screenshot's stated size.
  auto size_of = [](const PreviewPixels* p) {
    return std::pair(p != nullptr && p->image ? p->image->width : 0u,
                     p != nullptr && p->image ? p->image->height : 0u);
  };
  struct Placed {
    double x, y, width, height;
  };
  // The screenshot's offset in the laid-out output and the output's size; `centre_odd` keeps the layers'
  // half-pixel centring instead of rounding the offset.
  auto lay_out = [&](bool subtract_insets, bool round_offset, bool centre_odd) {
    const auto [cw, ch] = insets.inner_size(iw, ih, !subtract_insets);
    const bool trimmed = subtract_insets && insets.enabled;
    const render::LayerLayout layers = render::layout_attached_layers(cw, ch, state_.layers, state_.spacing,
                                                                      layer_inset, has_layers ? bar : 0);
    const render::WallpaperLayout wl = render::compute_wallpaper_layout(
        w, layers.total_width, layers.total_height, state_.scale, has_layers);
    double lx = wl.offset_x, ly = wl.offset_y;
    // Takes precedence over rounding when both are asked for. Half of what rounding adds to the
    // output goes to the offset: a width of 100.5 becomes 101, so x moves by 0.25.
    if (centre_odd) {
      lx += (std::round(wl.width) - wl.width) / 2;
      ly += (std::round(wl.height) - wl.height) / 2;
    } else if (round_offset) {
      lx = std::round(lx), ly = std::round(ly);
    }
    // Marks use untrimmed screenshot coordinates, so when the insets are cut off, pixel (0, 0)
    // lies that much further up and left: an offset of 40 with a left inset of 8 gives 32.
    return Placed{lx + layers.main_x + layer_inset - (trimmed ? insets.left : 0),
                  ly + bar + layers.main_y + layer_inset - (trimmed ? insets.top : 0), wl.width, wl.height};
  };

  // Here the composed output itself is the base. The separate composite and the layer images stay
  // null, so `rect()` and `content()` both follow the image offset.
  if (state_.composite_ready) {
    const Placed p = lay_out(true, true, has_layers && colours);
    b.pixels =
        state_.composite_primary && state_.composite_primary->image ? &*state_.composite_primary : nullptr;
    std::tie(b.pixel_width, b.pixel_height) = size_of(b.pixels);
    if (b.pixels == nullptr) {
      b.pixel_width = saturating_cast<std::uint32_t>(iw);
      b.pixel_height = saturating_cast<std::uint32_t>(ih);
    }
    b.image_offset_x = p.x, b.image_offset_y = p.y;
    // The output's edges seen from the screenshot's origin: an offset of 50 in an output 400 wide
    // shows x from -50 to 350.
    b.visible = {-p.x, -p.y, b.pixel_width - p.x, b.pixel_height - p.y};
    b.backdrop = backdrops_.backdrop_a;
    b.framed = has_layers && colours;
    return;
  }

  // From here the screenshot is the base, with its offset left at 0; a composed output, if used,
  // is placed around it through the composite offset.
  b.pixels = state_.image_pixels && state_.image_pixels->image ? &*state_.image_pixels : nullptr;
  std::tie(b.pixel_width, b.pixel_height) = size_of(b.pixels);
  if (b.pixels == nullptr) {
    b.pixel_width = saturating_cast<std::uint32_t>(iw);
    b.pixel_height = saturating_cast<std::uint32_t>(ih);
  }
  const PreviewPixels* secondary = state_.composite_secondary && state_.composite_secondary->image
                                       ? &*state_.composite_secondary
                                       : nullptr;
  const PreviewPixels* primary =
      state_.composite_primary && state_.composite_primary->image ? &*state_.composite_primary : nullptr;
  const bool frame_inset = window_frame_inset(w, has_layers);
  bool from_composite = false;
  if (wallpaper_is_visible(w, has_layers)) {
    const bool subtract = !(has_layers && !wallpaper_has_no_margin(w, has_layers) && !colours);
    const bool round_offset = secondary != nullptr || frame_inset || (colours && !has_layers && !w.balance);
    const Placed p = lay_out(subtract, round_offset, false);
    double out_w = std::round(p.width), out_h = std::round(p.height);
    // The secondary output wins over the primary. Its real size replaces the computed one, so the
    // visible area matches the pixels that are drawn.
    if (const PreviewPixels* c = secondary != nullptr ? secondary : primary;
        use_composite_size_ && c != nullptr) {
      out_w = c->image->width, out_h = c->image->height;
      b.composite = c;
      from_composite = true;
    }
    b.visible = {-p.x, -p.y, out_w - p.x, out_h - p.y};
    b.composite_offset_x = p.x, b.composite_offset_y = p.y;
    // Truncation goes towards zero: 12.7 gives 12 and -0.5 gives 0.
    b.content_left = saturating_cast<std::int64_t>(std::trunc(p.x));
    b.content_top = saturating_cast<std::int64_t>(std::trunc(p.y));
  } else {
    b.visible = {0, 0, iw, ih};
  }
  // Setting the layer images makes `content()` return the image size stored here instead of the
  // whole base, so these fields are set together.
  if (secondary != nullptr) {
    b.layer_images = &state_.layer_images;
    b.image_width = saturating_cast<std::uint32_t>(iw);
    b.image_height = saturating_cast<std::uint32_t>(ih);
  }
  // Lets `rect()` span the whole composed output, when there is one, instead of just the
  // screenshot.
  b.inset_applies = (b.composite != nullptr || secondary != nullptr) && frame_inset;
  // Transparency shows through a blur or pixelation only where there is any: a transparent screenshot, the
  // composed output around it, or a redaction reaching beyond the screenshot.
  const bool reaching = std::any_of(working.begin(), working.end(),
                                    [&](const Entry& e) { return reaches_outside(*e.annotation, iw, ih); }) ||
                        (state_.in_progress && reaches_outside(*state_.in_progress, iw, ih));
  // The backdrop stays unset only if the screenshot is opaque, there is no secondary output, the
  // frame does not inset it and no redaction reaches outside.
  if (!(state_.image_opaque && secondary == nullptr && !frame_inset && !reaching))
    b.backdrop = from_composite ? backdrops_.backdrop_a : backdrops_.backdrop_b;
}

void PreviewFrame::paint_group(const std::vector<Entry>& entries, int mode, bool final_pass) {
  if (auto r = render_annotation_group(entries, mode, final_pass)) paint_preview_image(*r);
  // The exchange empties the tail before painting, so marks left by this group are not painted
  // again by the next one in the same frame.
  for (const Annotation* a : std::exchange(live_tail_, {})) (void)paint_live_mark(*a);
}

void PreviewFrame::run() {
  // Advanced before any painting, so that the eviction at the end compares against this frame's
  // number.
  ++caches_.frame_counter_;
  std::vector<Entry> working;
  for (const Annotation& a : state_.annotations) {
    // The text being edited is left out of every group, and further down also when it is the mark
    // in progress.
    if (state_.editing_text_id && a.id() == *state_.editing_text_id) continue;
    working.push_back({false, &a});
    // A blackout gets a second, fill-only entry directly after its normal one; the selection code
    // below has to treat the pair as one mark.
    if (is_redaction(a, "blackout")) working.push_back({true, &a});
  }
  build_base(working);
  const bool dragging = state_.drag_in_progress || state_.gesture_in_progress;

  if (state_.selected_ids.size() == 1) {
    const std::string& id = state_.selected_ids.front();
    std::vector<Entry> below, above;
    const Annotation* selected = nullptr;
    for (const Entry& e : working) {
      // The first normal entry with this id splits the list into below and above. Its other
      // entries, such as a blackout's fill, are dropped from both, since the mark is painted live
      // on its own.
      if (selected == nullptr && e.annotation->id() == id && !e.fill_only) {
        selected = e.annotation;
      } else if (e.annotation->id() == id) {
        continue;
      } else {
        (selected ? above : below).push_back(e);
      }
    }
    const bool effect_above = std::any_of(above.begin(), above.end(), [](const Entry& e) {
      return !e.fill_only && is_effect_redaction(*e.annotation);
    });
    // Without a drag or an effect redaction above it, the selected mark can stay in the single
    // group raster, and only its ring is added.
    if (selected != nullptr && (effect_above || dragging)) {
      // Shapes get their ring after everything; other marks an outline beneath themselves.
      const AnnotationKind kind = selected->kind();
      const bool vector_kind = kind == AnnotationKind::Highlight || kind == AnnotationKind::Rectangle ||
                               kind == AnnotationKind::Circle || kind == AnnotationKind::Redact;
      paint_group(below, 1, false);
      // Names the group just painted, mode 1, or nothing when that group is empty; the below group
      // therefore has to come first.
      const std::optional<int> below_mode = below.empty() ? std::nullopt : std::optional(1);
      if (!vector_kind) paint_outline(*selected, false);
      paint_annotation_live(*selected, below_mode, dragging);
      paint_group(above, 2, true);
      // Effect redactions above the selection are also painted singly, after the group they were
      // passed in with.
      for (const Entry& e : above)
        if (!e.fill_only && is_effect_redaction(*e.annotation))
          if (auto r = render_redaction_raster(*e.annotation, below_mode, false)) paint_preview_image(*r);
      if (vector_kind) paint_outline(*selected, true);
    } else {
      paint_group(working, 0, false);
      if (selected != nullptr) paint_outline(*selected, true);
    }
  } else if (state_.selected_ids.size() > 1 && dragging) {
    auto selected = [&](const Annotation& a) {
      return std::find(state_.selected_ids.begin(), state_.selected_ids.end(), a.id()) !=
             state_.selected_ids.end();
    };
    std::vector<Entry> rest;
    // Selected marks in list order, without fill-only entries, so a blackout is painted live once.
    std::vector<const Annotation*> taken;
    for (const Entry& e : working) {
      if (selected(*e.annotation)) {
        if (!e.fill_only) taken.push_back(e.annotation);
      } else {
        rest.push_back(e);
      }
    }
    // Unselected marks go first, so during the drag the selected ones appear on top, whatever
    // their place in the list.
    paint_group(rest, 1, false);
    for (const Annotation* a : taken)
      paint_annotation_live(*a, rest.empty() ? std::nullopt : std::optional(1), true);
  } else {
    // Reached with nothing selected, or with several marks selected and no drag; no outline is
    // painted here.
    paint_group(working, 0, false);
  }

  // The mark in progress is painted after all others and so lies on top of them.
  if (const auto& p = state_.in_progress;
      p && !(state_.editing_text_id && p->id() == *state_.editing_text_id))
    paint_in_progress(*p, state_.selected_ids.size() == 1 || working.empty());
  end_of_frame();
}

}  // namespace kestrova
