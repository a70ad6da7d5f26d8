// The editor preview's rasters, observed through a recording painter and the caches' counters, and its
// picture checked against the export's one pass over the same base.
#include "app/windows/editor/stage/preview_raster.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <fstream>
#include <functional>

#include "app/render/annotations.h"
#include "app/render/wallpaper.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using A = Annotation;

class RecordingPainter final : public PreviewPainter {
 public:
  struct Image {
    render::DisplayImage image;
    QRectF target;
  };
  void paint_image(const render::DisplayImage& image, const QRectF& target) override {
    images.push_back({image, target});
  }
  void paint_quad(const QRectF& rect, render::Color, double, render::Color, double) override {
    quads.push_back(rect);
  }
  void paint_path(const QPainterPath&, render::Color) override { ++paths; }
  void release_image(const render::DisplayImage& image) override { released.push_back(image.id); }
  void image_updated(std::uint64_t before, const render::DisplayImage& after, const QRect& changed) override {
    updates.push_back({before, after.id, changed});
  }
  // With `aside`, work handed aside waits in `jobs` until the test runs it.
  bool run_aside(std::uint64_t, std::move_only_function<Aside()> work, const QRectF& area) override {
    if (!aside) return false;
    jobs.push_back(std::move(work));
    aside_areas.push_back(area);
    return true;
  }
  // Runs the oldest job and lands it.
  void land_next() {
    ASSERT_FALSE(jobs.empty());
    auto work = std::move(jobs.front());
    jobs.erase(jobs.begin());
    Leftovers leftovers;
    (void)work().land(leftovers);
  }
  void next_frame() {
    images.clear();
    quads.clear();
    paths = 0;
  }
  std::vector<Image> images;
  std::vector<QRectF> quads;
  int paths = 0;
  std::vector<std::uint64_t> released;
  struct Update {
    std::uint64_t before, after;
    QRect changed;
  };
  std::vector<Update> updates;
  bool aside = false;
  std::vector<std::move_only_function<Aside()>> jobs;
  std::vector<QRectF> aside_areas;
};

CanvasRenderState state_of(std::vector<Annotation> marks, float w = 200, float h = 150) {
  CanvasRenderState s;
  s.annotations = std::move(marks);
  s.image_width = w;
  s.image_height = h;
  return s;
}

A rect(std::string id, double x, double y) {
  return A::Rectangle{std::move(id), x, y, 40, 30, "#FF3B30", 3, {}};
}

PreviewPixels patterned_pixels(std::uint32_t w, std::uint32_t h) {
  auto img = std::make_shared<render::RgbaImage>();
  img->width = w;
  img->height = h;
  img->pixels.resize(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &img->pixels[(std::size_t{y} * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(200 + (x * 7 + y * 3) % 55);
      p[1] = static_cast<std::uint8_t>(x % 16 < 8 ? 230 : 120);
      p[2] = static_cast<std::uint8_t>(y % 12 < 6 ? 250 : 60);
      p[3] = 255;
    }
  return {img, 77};
}

// Straight BGRA display images laid over the base as the window would paint them at zoom 1.
render::Pixmap compose(const render::RgbaImage& base, const std::vector<RecordingPainter::Image>& images) {
  QImage out(reinterpret_cast<const uchar*>(base.pixels.data()), static_cast<int>(base.width),
             static_cast<int>(base.height), QImage::Format_RGBA8888);
  QImage canvas = out.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  {
    QPainter p(&canvas);
    for (const auto& i : images) p.drawImage(i.target, *i.image.image);
  }
  render::Pixmap result = *render::Pixmap::create(base.width, base.height);
  for (std::uint32_t y = 0; y < base.height; ++y)
    std::memcpy(result.row(y), canvas.constScanLine(static_cast<int>(y)), std::size_t{base.width} * 4);
  return result;
}

const render::Color kSelection{0, 0.5f, 1, 0.8f};

// A mark's key ignores its id and where it stands (to 1/1024 px), and changes with every other field.
TEST(PreviewRaster, MarkKeysFollowEveryFieldButIdAndPlace) {
  const Annotation pen = Annotation::Pen{"a", {10, 10, 20, 30, 40, 35}, "#FF3B30", 4};
  Annotation moved = pen;
  moved.translate(100.25, -7.5);
  std::get<Annotation::Pen>(moved.value).id = "b";
  EXPECT_EQ(annotation_key(moved), annotation_key(pen));

  const Annotation text = Annotation::Text{"t", 5, 5, "Hello", 18, "#000000", {}, {}, {}, {}, {}, {}};
  const Annotation arrow = Annotation::Arrow{"r", {0, 0, 50, 50}, "#FF3B30", 4, {}, {}};
  const std::vector<std::pair<Annotation, std::function<void(Annotation&)>>> changes{
      {pen, [](Annotation& a) { std::get<Annotation::Pen>(a.value).points[3] += 1; }},
      {pen, [](Annotation& a) { std::get<Annotation::Pen>(a.value).points.push_back(50); }},
      {pen, [](Annotation& a) { std::get<Annotation::Pen>(a.value).stroke = "#00FF00"; }},
      {pen, [](Annotation& a) { std::get<Annotation::Pen>(a.value).stroke_width = 5; }},
      {text, [](Annotation& a) { std::get<Annotation::Text>(a.value).text = "Hellp"; }},
      {text, [](Annotation& a) { std::get<Annotation::Text>(a.value).rotation = 0.0; }},
      {text,
       [](Annotation& a) {
         std::get<Annotation::Text>(a.value).background_padding = Offset{2, 2};
       }},
      {arrow,
       [](Annotation& a) {
         std::get<Annotation::Arrow>(a.value).bend_offset = Offset{0, 10};
       }},
      {arrow, [](Annotation& a) { std::get<Annotation::Arrow>(a.value).arrow_style = "double"; }},
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(i);
    Annotation changed = changes[i].first;
    changes[i].second(changed);
    EXPECT_NE(annotation_key(changed), annotation_key(changes[i].first));
  }
}

TEST(PreviewRaster, NoMarksNoRaster) {
  PreviewRasterCaches caches;
  RecordingPainter painter;
  CanvasRenderState s = state_of({});
  prepare_preview_raster(painter, caches, 0, 0, s, kSelection);
  EXPECT_TRUE(painter.images.empty());
  EXPECT_EQ(caches.counters().groups_rasterised, 0u);

  // A text open in the inline input and a zero-size redaction being drawn are absent too.
  s.annotations = {A::Text{"t", 10, 10, "hello", 16, "#000000", {}, {}, {}, {}, {}, {}}};
  s.editing_text_id = "t";
  s.in_progress = A::Redact{"r", 10, 10, 0, 20, "blur", 5};
  prepare_preview_raster(painter, caches, 0, 0, s, kSelection);
  EXPECT_TRUE(painter.images.empty());
  EXPECT_TRUE(painter.quads.empty());
  EXPECT_EQ(caches.counters().groups_rasterised, 0u);
}

TEST(PreviewRaster, UnchangedFrameAndAppendedMark) {
  PreviewRasterCaches caches;
  RecordingPainter painter;
  CanvasRenderState s = state_of({rect("a", 10, 10), rect("b", 60, 40)});
  prepare_preview_raster(painter, caches, 5, 5, s, kSelection);
  ASSERT_EQ(painter.images.size(), 1u);
  EXPECT_EQ(caches.counters().groups_rasterised, 1u);
  EXPECT_EQ(caches.counters().marks_drawn, 2u);

  painter.next_frame();
  prepare_preview_raster(painter, caches, 5, 5, s, kSelection);
  EXPECT_EQ(painter.images.size(), 1u);
  EXPECT_EQ(caches.counters().groups_rasterised, 1u);  // reused as it was

  s.annotations.push_back(rect("c", 120, 90));
  prepare_preview_raster(painter, caches, 5, 5, s, kSelection);
  EXPECT_EQ(caches.counters().groups_rasterised, 2u);
  EXPECT_EQ(caches.counters().marks_drawn, 3u);  // only the appended one
  EXPECT_EQ(painter.released.size(), 1u);        // the replaced image
}

// Appending converts only where the new marks lie; the window must still see what a fresh raster shows:
// inside the raster, growing it, and while the window still holds the image it was shown before.
TEST(PreviewRaster, AppendedMarksShowAsAFreshRasterWould) {
  PreviewRasterCaches caches;
  RecordingPainter painter;
  // A highlight from the start, away from the raster's edges: the group composes with the screenshot before
  // and after each append.
  CanvasRenderState s = state_of(
      {rect("a", 10, 10), A::Highlight{"h0", {60, 40, 100, 60}, "#00FF00", 0.5, 10}, rect("z", 120, 80)});
  s.image_pixels = patterned_pixels(200, 150);
  prepare_preview_raster(painter, caches, 0, 0, s, kSelection);
  const std::vector<A> appended = {
      A::Highlight{"h", {20, 30, 90, 45}, "#FFEB3B", 0.6, 12},    // within the raster, over the screenshot
      A::Pen{"p", {150, 110, 170, 130, 190, 120}, "#1E88E5", 3},  // grows it
      rect("c", 30, 20),                                          // while the window holds the last one
  };
  for (std::size_t step = 0; step < appended.size(); ++step) {
    std::optional<render::DisplayImage> held;
    QImage held_pixels;
    if (step == 2) {
      held = painter.images.at(0).image;
      held_pixels = held->image->copy();
    }
    s.annotations.push_back(appended[step]);
    painter.next_frame();
    const auto drawn = caches.counters().marks_drawn;
    prepare_preview_raster(painter, caches, 0, 0, s, kSelection);
    EXPECT_EQ(caches.counters().marks_drawn, drawn + 1) << step;

    PreviewRasterCaches fresh_caches;
    RecordingPainter fresh;
    prepare_preview_raster(fresh, fresh_caches, 0, 0, s, kSelection);
    ASSERT_EQ(painter.images.size(), 1u);
    ASSERT_EQ(fresh.images.size(), 1u);
    EXPECT_EQ(painter.images[0].target, fresh.images[0].target) << step;
    EXPECT_TRUE(*painter.images[0].image.image == *fresh.images[0].image.image) << step;
    if (held) {
      EXPECT_NE(held->id, painter.images[0].image.id);
      EXPECT_TRUE(*held->image == held_pixels);  // what the window holds is never changed under it
    }
  }
}

// Marks appended to a shown raster may be drawn onto a copy of it on another thread: until that lands the
// frame shows the old raster with the marks painted live over it, and the landed raster is the very bytes a
// fresh one would have. What happens before the landing decides whether it is used: an undo drops it, a
// further mark waits for it and is drawn onto it next, a change below the appended marks rebuilds at once.
TEST(PreviewRaster, MarksAppendedAsideLandAsAFreshRasterWould) {
  const std::vector<A> start = {rect("a", 10, 10), A::Highlight{"h0", {60, 40, 100, 60}, "#00FF00", 0.5, 10},
                                rect("z", 150, 110)};
  const A pen = A::Pen{"p", {20, 30, 60, 90, 110, 50}, "#1E88E5", 3};
  const A highlight = A::Highlight{"h", {30, 100, 140, 70}, "#FFEB3B", 0.6, 12};
  enum class Then { Nothing, Undo, AnotherMark, ChangeBelow };
  for (const Then then : {Then::Nothing, Then::Undo, Then::AnotherMark, Then::ChangeBelow}) {
    SCOPED_TRACE(static_cast<int>(then));
    PreviewRasterCaches caches;
    RecordingPainter painter;
    painter.aside = true;
    CanvasRenderState s = state_of(start);
    s.image_pixels = patterned_pixels(200, 150);
    prepare_preview_raster(painter, caches, 0, 0, s, kSelection);
    ASSERT_EQ(painter.images.size(), 1u);
    const render::DisplayImage before = painter.images[0].image;
    const QImage before_pixels = before.image->copy();
    const auto drawn = caches.counters().marks_drawn;

    s.annotations.push_back(pen);
    painter.next_frame();
    prepare_preview_raster(painter, caches, 0, 0, s, kSelection);
    ASSERT_EQ(painter.jobs.size(), 1u);
    EXPECT_EQ(caches.pending_count(), 1u);
    EXPECT_EQ(caches.counters().marks_drawn, drawn);  // nothing drawn in the frame
    ASSERT_EQ(painter.images.size(), 1u);
    EXPECT_EQ(painter.images[0].image.id, before.id);
    EXPECT_GT(painter.paths, 0);  // the stroke, live
    EXPECT_TRUE(painter.aside_areas[0].contains(QRectF(20, 30, 90, 60)));

    std::size_t marks = 4;
    if (then == Then::Undo) {
      s.annotations.pop_back();
      marks = 3;
    } else if (then == Then::AnotherMark) {
      s.annotations.push_back(highlight);
      marks = 5;
    } else if (then == Then::ChangeBelow) {
      s.annotations[0] = rect("a", 12, 10);
    }
    if (then != Then::Nothing) {
      painter.next_frame();
      prepare_preview_raster(painter, caches, 0, 0, s, kSelection);
      EXPECT_EQ(painter.jobs.size(), 1u);  // no second job while the first is out
    }
    painter.land_next();
    EXPECT_EQ(caches.pending_count(), 0u);
    painter.next_frame();
    prepare_preview_raster(painter, caches, 0, 0, s, kSelection);
    if (then == Then::AnotherMark) {
      // The first landed; the second is drawn onto it the same way.
      ASSERT_EQ(painter.jobs.size(), 1u);
      painter.land_next();
      painter.next_frame();
      prepare_preview_raster(painter, caches, 0, 0, s, kSelection);
    }
    EXPECT_TRUE(painter.jobs.empty());
    EXPECT_EQ(painter.paths, 0);  // nothing live any more
    ASSERT_EQ(s.annotations.size(), marks);

    PreviewRasterCaches fresh_caches;
    RecordingPainter fresh;
    prepare_preview_raster(fresh, fresh_caches, 0, 0, s, kSelection);
    ASSERT_EQ(painter.images.size(), 1u);
    ASSERT_EQ(fresh.images.size(), 1u);
    EXPECT_EQ(painter.images[0].target, fresh.images[0].target);
    EXPECT_TRUE(*painter.images[0].image.image == *fresh.images[0].image.image);
    EXPECT_TRUE(*before.image == before_pixels);  // what the window held was never changed under it
    if (then == Then::Nothing || then == Then::AnotherMark) {
      // The window learns which image replaced which, and where they differ.
      ASSERT_FALSE(painter.updates.empty());
      EXPECT_EQ(painter.updates[0].before, before.id);
      EXPECT_FALSE(painter.updates[0].changed.isEmpty());
    }
    if (then == Then::Undo) {
      EXPECT_EQ(painter.images[0].image.id, before.id);
    }
  }
}

TEST(PreviewRaster, DragReusesTheGroupsBelowAndAbove) {
  PreviewRasterCaches caches;
  RecordingPainter painter;
  CanvasRenderState s = state_of({rect("a", 10, 10), rect("b", 60, 40), rect("c", 120, 90)});
  s.selected_ids = {"b"};
  s.drag_in_progress = true;
  s.zoom = 2;
  prepare_preview_raster(painter, caches, 0, 0, s, kSelection);
  const auto after_first = caches.counters();
  EXPECT_EQ(after_first.groups_rasterised, 2u);
  for (int step = 1; step <= 3; ++step) {
    s.annotations[1].translate(4, 3);
    painter.next_frame();
    prepare_preview_raster(painter, caches, 0, 0, s, kSelection);
    EXPECT_EQ(painter.images.size(), 2u);
    // The dragged rectangle is painted with vectors where it now is: its border (a quad grown by half
    // the stroke), then the selection ring 3 + half the stroke out.
    ASSERT_EQ(painter.quads.size(), 2u);
    const double x = 60 + 4 * step, y = 40 + 3 * step;
    EXPECT_EQ(painter.quads[0], QRectF((x - 1.5) * 2, (y - 1.5) * 2, 43 * 2, 33 * 2));
    EXPECT_EQ(painter.quads[1], QRectF((x - 4.5) * 2, (y - 4.5) * 2, 49 * 2, 39 * 2));
  }
  EXPECT_EQ(caches.counters().groups_rasterised, after_first.groups_rasterised);
  EXPECT_EQ(caches.counters().singles_rasterised, 0u);
}

// The mark being drawn is painted with vectors every frame, and a selection's outline follows the frame's
// groups; no raster is made for either.
TEST(PreviewRaster, MarksBeingDrawnAndSelectionOutlinesArePaintedLive) {
  PreviewRasterCaches caches;
  RecordingPainter painter;
  CanvasRenderState s = state_of({A::Line{"l", {10, 10, 80, 40}, "#000000", 4}});
  s.selected_ids = {"l"};
  s.in_progress = A::Pen{"p", {20, 20, 40, 30, 60, 20}, "#FF3B30", 4};
  prepare_preview_raster(painter, caches, 0, 0, s, kSelection);
  EXPECT_EQ(painter.images.size(), 1u);  // the group
  EXPECT_EQ(painter.paths, 2);           // the line's outline and the stroke being drawn
  EXPECT_EQ(caches.counters().singles_rasterised, 0u);

  // A blackout being drawn is a black quad with corners of radius 2 × zoom, framed in the selection colour.
  painter.next_frame();
  s.selected_ids.clear();
  s.in_progress = A::Redact{"r", 30.5, 20.25, -10, 15, "blackout", 0};
  prepare_preview_raster(painter, caches, 0, 0, s, kSelection);
  ASSERT_EQ(painter.quads.size(), 2u);
  EXPECT_EQ(painter.quads[0], QRectF(20.5, 20.25, 10, 15));
  EXPECT_EQ(painter.quads[1], QRectF(19.5, 19.25, 12, 17));
}

// A dragged freehand mark's selection outline is rasterised once and moves with the mark: tracing a long
// stroke's outline every frame is what the raster saves. Once the drag ends it is a vector path again.
TEST(PreviewRaster, ADraggedFreehandMarkKeepsItsOutlineRaster) {
  const std::vector<A> freehand = {A::Pen{"f", {40, 40, 80, 70, 120, 50, 150, 90}, "#1E88E5", 12},
                                   A::Highlight{"f", {40, 40, 150, 90}, "#FFEB3B", 0.5, 16}};
  for (const A& mark : freehand) {
    SCOPED_TRACE(static_cast<int>(mark.kind()));
    CanvasRenderState s = state_of({rect("a", 10, 10), mark, rect("b", 150, 100)});
    s.selected_ids = {"f"};
    s.drag_in_progress = true;
    s.zoom = 2;
    PreviewRasterCaches caches;
    RecordingPainter painter;
    prepare_preview_raster(painter, caches, 0, 0, s, kSelection);
    ASSERT_EQ(caches.counters().outlines_rasterised, 1u);
    // The pen's outline lies beneath the pen, the highlight's ring above everything.
    const std::size_t at = mark.kind() == AnnotationKind::Pen ? 1 : painter.images.size() - 1;
    const RecordingPainter::Image outline = painter.images.at(at);
    const QImage& img = *outline.image.image;
    // Nothing of the stroke is cut at the raster's edges, and it is drawn in the selection colour.
    int edge_alpha = 0, in_colour = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const QRgb p = img.pixel(x, y);
        if (x == 0 || y == 0 || x == img.width() - 1 || y == img.height() - 1) edge_alpha += qAlpha(p);
        in_colour += qAlpha(p) >= 200 && qRed(p) <= 2 && std::abs(qGreen(p) - 128) <= 2 && qBlue(p) >= 253;
      }
    EXPECT_EQ(edge_alpha, 0);
    EXPECT_GT(in_colour, 0);

    for (int step = 1; step <= 3; ++step) {
      s.annotations[1].translate(5, 3);
      painter.next_frame();
      prepare_preview_raster(painter, caches, 0, 0, s, kSelection);
      EXPECT_EQ(painter.images.at(at).target, outline.target.translated(10 * step, 6 * step)) << step;
    }
    EXPECT_EQ(caches.counters().outlines_rasterised, 1u);

    s.drag_in_progress = false;
    painter.next_frame();
    prepare_preview_raster(painter, caches, 0, 0, s, kSelection);
    EXPECT_GE(painter.paths, 1);
    EXPECT_EQ(caches.counters().outlines_rasterised, 1u);
  }
}

// Above a dragged selection the marks are drawn without the screenshot beneath: a highlight there is laid
// on plainly (source-over at its opacity), over the marks of its own group.
TEST(PreviewRaster, AHighlightDrawnAloneIsLaidOnPlainly) {
  CanvasRenderState s =
      state_of({rect("sel", 10, 100), A::Rectangle{"b", 40, 20, 80, 40, "#1E88E5", 2, std::string("#1E88E5")},
                A::Highlight{"h", {30, 40, 130, 40}, "#FFEB3B", 0.6, 16}});
  s.image_pixels = patterned_pixels(200, 150);
  s.selected_ids = {"sel"};
  s.drag_in_progress = true;
  PreviewRasterCaches caches;
  RecordingPainter painter;
  prepare_preview_raster(painter, caches, 0, 0, s, kSelection);
  ASSERT_FALSE(painter.images.empty());
  const auto& above = painter.images.back();
  const QRgb p = above.image.image->pixel(80 - static_cast<int>(above.target.x()),
                                          40 - static_cast<int>(above.target.y()));
  EXPECT_EQ(qAlpha(p), 255);
  EXPECT_NEAR(qRed(p), 0.6 * 0xFF + 0.4 * 0x1E, 3);
  EXPECT_NEAR(qGreen(p), 0.6 * 0xEB + 0.4 * 0x88, 3);
  EXPECT_NEAR(qBlue(p), 0.6 * 0x3B + 0.4 * 0xE5, 3);
}

TEST(PreviewRaster, UnusedRasterReleasedOnceAfterFourFrames) {
  PreviewRasterCaches caches;
  RecordingPainter painter;
  CanvasRenderState s = state_of({rect("a", 10, 10)});
  prepare_preview_raster(painter, caches, 0, 0, s, kSelection);
  ASSERT_EQ(painter.images.size(), 1u);
  const std::uint64_t id = painter.images[0].image.id;
  s.annotations.clear();
  for (int frame = 1; frame <= 6; ++frame) {
    prepare_preview_raster(painter, caches, 0, 0, s, kSelection);
    EXPECT_EQ(painter.released.size(), frame >= 4 ? 1u : 0u) << frame;
  }
  EXPECT_EQ(painter.released, std::vector<std::uint64_t>{id});
  EXPECT_EQ(caches.group_count(), 0u);
}

TEST(PreviewRaster, ChangeBeneathABlurRebuildsItAboveDoesNot) {
  PreviewRasterCaches caches;
  RecordingPainter painter;
  CanvasRenderState s = state_of(
      {rect("x", 20, 20), rect("a", 60, 40), A::Redact{"r", 10, 10, 100, 80, "blur", 5}, rect("b", 120, 90)});
  s.image_pixels = patterned_pixels(200, 150);
  s.selected_ids = {"a"};
  prepare_preview_raster(painter, caches, 0, 0, s, kSelection);
  EXPECT_EQ(caches.counters().redactions_rasterised, 1u);
  s.annotations[3].translate(5, 5);  // above the blur
  prepare_preview_raster(painter, caches, 0, 0, s, kSelection);
  EXPECT_EQ(caches.counters().redactions_rasterised, 1u);
  s.annotations[0].translate(5, 5);  // beneath it
  prepare_preview_raster(painter, caches, 0, 0, s, kSelection);
  EXPECT_EQ(caches.counters().redactions_rasterised, 2u);
}

void write_pam(const std::string& path, const render::Pixmap& p) {
  const render::RgbaImage rgba = render::pixmap_to_rgba(p);
  std::ofstream out(path, std::ios::binary);
  out << "P7\nWIDTH " << p.width() << "\nHEIGHT " << p.height()
      << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  out.write(reinterpret_cast<const char*>(rgba.pixels.data()),
            static_cast<std::streamsize>(rgba.pixels.size()));
}

// Pixels whose channels differ by more than 1 % (ImageMagick's compare). The preview's rasters reach the
// window as straight BGRA and are premultiplied again when painted: that round trip moves a channel by at
// most one level, far below the fuzz. Anything else differs.
double pixels_differing(const render::Pixmap& a, const render::Pixmap& b) {
  test::TempDir dir;
  const std::string pa = (dir.path() / "preview.pam").string(), pb = (dir.path() / "export.pam").string();
  write_pam(pa, a);
  write_pam(pb, b);
  test::Subprocess compare({"/usr/bin/compare", "-metric", "AE", "-fuzz", "1%", pa, pb, "null:"});
  compare.read_rest();
  compare.wait();
  const std::string text = compare.stderr_text();
  return std::stod("0" + text);
}

// Document numbers that make gigantic or infinite outputs take the failure road: the preview stays within
// its raster caps, or paints nothing, and never allocates what the machine cannot back.
TEST(PreviewRaster, DegenerateDocumentNumbersStayWithinTheCaps) {
  struct Case {
    const char* what;
    std::function<void(CanvasRenderState&)> set;
  };
  const Case cases[] = {
      {"aspect ratio 100000:1", [](CanvasRenderState& s) { s.wallpaper.aspect_ratio = "100000:1"; }},
      {"padding 1e9", [](CanvasRenderState& s) { s.wallpaper.padding = 1e9; }},
      {"a layer 1e-300 wide",
       [](CanvasRenderState& s) {
         s.layers.push_back(ImageLayer{"l", "data:,", 1e-300, 50, LayerEdge::Left});
       }},
      {"a mark at 1e300", [](CanvasRenderState& s) { s.annotations.push_back(rect("far", 1e300, -1e300)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CanvasRenderState s = state_of({rect("a", 10, 10), A::Redact{"b", -50, -50, 400, 300, "blur", 5}});
    s.image_pixels = patterned_pixels(200, 150);
    s.wallpaper.gradient = GradientOption{"custom", {"#000000", "#ffffff"}, 0};
    c.set(s);
    for (bool composite : {false, true}) {
      s.composite_ready = composite;
      if (composite) s.composite_primary = patterned_pixels(300, 250);
      PreviewRasterCaches caches;
      RecordingPainter painter;
      prepare_preview_raster(painter, caches, 0, 0, s, kSelection, 1, {}, true);
      for (const auto& shown : painter.images) {
        EXPECT_LE(shown.image.image->width(), 16383);
        EXPECT_LE(shown.image.image->height(), 16383);
        EXPECT_LE(std::int64_t{shown.image.image->width()} * shown.image.image->height(), 8388608);
      }
    }
  }
}

// Blur and pixelation over transparent pixels are laid over the backdrop, as the window's stage shows through
// nowhere else.
TEST(PreviewRaster, ABackdropShowsUnderABlurOverTransparency) {
  PreviewPixels pixels = patterned_pixels(120, 80);
  auto clear_left = std::make_shared<render::RgbaImage>(*pixels.image);
  for (std::uint32_t y = 0; y < 80; ++y)
    for (std::uint32_t x = 0; x < 100; ++x) clear_left->pixels[(y * 120 + x) * 4 + 3] = 0;
  pixels.image = clear_left;
  CanvasRenderState s = state_of({A::Redact{"b", 10, 10, 100, 60, "blur", 5}}, 120, 80);
  s.image_pixels = pixels;
  PreviewRasterCaches caches;
  RecordingPainter painter;
  prepare_preview_raster(painter, caches, 0, 0, s, kSelection, 1, PreviewBackdrops{{1, 2, 3}, {20, 160, 40}});
  const render::RgbaImage shown = render::pixmap_to_rgba(compose(*pixels.image, painter.images));
  const std::uint8_t* clear = &shown.pixels[(40 * 120 + 20) * 4];
  EXPECT_EQ(clear[3], 255);
  EXPECT_NEAR(clear[0], 20, 2);
  EXPECT_NEAR(clear[1], 160, 2);
  EXPECT_NEAR(clear[2], 40, 2);
  const std::uint8_t* outside = &shown.pixels[(5 * 120 + 20) * 4];
  EXPECT_EQ(outside[3], 0);  // only the redaction gets a backdrop
}

// An attached layer painted over the marks hides them where it is opaque, also where marks are appended
// later; where it is transparent they show.
TEST(PreviewRaster, LayerImagesCoverTheMarksBeneathThem) {
  auto layer = std::make_shared<render::RgbaImage>();
  layer->width = 40, layer->height = 40;
  layer->pixels.assign(40 * 40 * 4, 0);
  for (std::uint32_t y = 0; y < 40; ++y)
    for (std::uint32_t x = 0; x < 20; ++x) layer->pixels[(y * 40 + x) * 4 + 3] = 255;
  CanvasRenderState s =
      state_of({A::Rectangle{"f", 20, 5, 100, 60, "#FF3B30", 2, std::string("#1E88E5")}}, 200, 150);
  s.composite_secondary = patterned_pixels(200, 150);
  s.layer_images.push_back({layer, 9, 40, 10, 40, 40, 0, 0});
  PreviewRasterCaches caches;
  RecordingPainter painter;
  auto alpha_at = [&](int x, int y) {
    const auto& shown = painter.images.at(0);
    const QImage& img = *shown.image.image;
    return qAlpha(img.pixel(x - static_cast<int>(shown.target.x()), y - static_cast<int>(shown.target.y())));
  };
  prepare_preview_raster(painter, caches, 0, 0, s, kSelection);
  ASSERT_EQ(painter.images.size(), 1u);
  EXPECT_EQ(alpha_at(50, 30), 0);     // under the layer's opaque half
  EXPECT_EQ(alpha_at(70, 30), 255);   // under its transparent half
  EXPECT_EQ(alpha_at(100, 30), 255);  // beside it

  s.annotations.push_back(A::Rectangle{"g", 30, 20, 20, 20, "#000000", 2, std::string("#000000")});
  painter.next_frame();
  prepare_preview_raster(painter, caches, 0, 0, s, kSelection);
  EXPECT_EQ(caches.counters().marks_drawn, 2u);  // appended onto the group
  EXPECT_EQ(alpha_at(45, 30), 0);
  EXPECT_EQ(alpha_at(35, 30), 255);
}

// A pixelation's cells depend on the redaction, not on the tile it is drawn in: drawn within the whole
// group, or on its own tile above a selection, it shows the same blocks.
TEST(PreviewRaster, PixelateInTwoTilesEqualsOneWhole) {
  const PreviewPixels pixels = patterned_pixels(200, 150);
  CanvasRenderState s = state_of(
      {rect("a", 5, 100), A::Redact{"p", 30, 20, 70, 50, "pixelate", 5}, rect("z", 150, 110)}, 200, 150);
  s.image_pixels = pixels;
  s.image_opaque = true;
  auto shown = [&] {
    PreviewRasterCaches caches;
    RecordingPainter painter;
    prepare_preview_raster(painter, caches, 0, 0, s, kSelection);
    return std::pair(render::pixmap_to_rgba(compose(*pixels.image, painter.images)), caches.counters());
  };
  const auto [whole, whole_counts] = shown();
  s.selected_ids = {"a"};
  const auto [own, own_counts] = shown();
  EXPECT_EQ(whole_counts.redactions_rasterised, 0u);
  EXPECT_EQ(own_counts.redactions_rasterised, 1u);
  int differing = 0;
  for (std::uint32_t y = 20; y < 70; ++y)
    for (std::uint32_t x = 30; x < 100; ++x)
      for (int c = 0; c < 4; ++c)
        differing += std::abs(whole.pixels[(y * 200 + x) * 4 + c] - own.pixels[(y * 200 + x) * 4 + c]) > 2;
  EXPECT_EQ(differing, 0);
}

// At zoom 1 with nothing selected, the preview over the base is the export's one pass over it: redactions
// as the export applies them (blackout snapped to whole pixels with its rounded fill, blur kept within the
// picture), not as the plain rasteriser draws them. No pixelation: its grid is anchored differently by
// design.
TEST(PreviewRaster, EqualsTheWholeListDrawnOnce) {
  const PreviewPixels pixels = patterned_pixels(240, 160);
  const std::vector<A> marks = {
      A::Redact{"1", 150, 95, 80, 55, "blur", 5},
      A::Redact{"3", 65, 130, 40, 20.5, "blackout", 5},
      A::Pen{"4", {10, 20, 30, 10, 50, 30, 70, 15, 90, 35}, "#FF3B30", 4},
      A::Highlight{"5", {10, 50, 110, 50}, "#FFEB3B", 0.6, 14},
      A::Rectangle{"6", 120, 10, 50, 30, "#1E88E5", 3, std::string("rgba(30, 136, 229, 0.3)")},
      A::Circle{"7", 200, 30, 18, "#43A047", 3, {}},
      A::Line{"8", {120, 60, 170, 80}, "#6D4C41", 3},
      A::Arrow{"9", {180, 60, 230, 90}, "#8E24AA", 3, "double-curved", {}},
      A::Number{"11", 130, 125, 3, "3", "#FFEB3B", "small"},
  };
  CanvasRenderState s = state_of(marks, 240, 160);
  s.image_pixels = pixels;
  s.image_opaque = true;
  PreviewRasterCaches caches;
  RecordingPainter painter;
  prepare_preview_raster(painter, caches, 0, 0, s, kSelection);
  const render::Pixmap preview = compose(*pixels.image, painter.images);

  render::Canvas exported = render::Canvas::init_state(*render::rgba_to_pixmap_opt(*pixels.image));
  render::draw_export_annotations(exported, marks, 1);
  // A blur reaching near the picture's edge keeps it opaque: no hole where the blur ran out of pixels.
  int see_through = 0;
  for (std::uint32_t y = 0; y < exported.height(); ++y)
    for (std::uint32_t x = 0; x < exported.width(); ++x)
      see_through += exported.pixmap().row(y)[x * 4 + 3] < 255;
  EXPECT_EQ(see_through, 0);

  EXPECT_EQ(pixels_differing(preview, exported.pixmap()), 0);
}

// Once the window has composed the output (wallpaper, frame and screenshot), that is what lies beneath the
// marks, with the screenshot where the layout puts it under the title bar. Marks reaching into the padding
// take the padding's pixels and show there; the picture is the export's one pass over the composed output.
TEST(PreviewRaster, TheCompositeBaseIsTheComposedOutput) {
  WallpaperSettings w;
  w.gradient = GradientOption{"custom", {"#112233", "#445566"}, 90};
  w.padding = 30;
  w.window_frame.style = "macos-dark";
  const std::vector<A> marks = {
      A::Redact{"1", -20, 40, 70, 50, "blur", 5},                   // over the left edge
      A::Highlight{"2", {100, -15, 150, -15}, "#FFEB3B", 0.6, 14},  // over the title bar
      A::Rectangle{"3", -28, 70, 20, 20, "#1E88E5", 3, {}},         // in the padding only
      A::Pen{"4", {10, 20, 60, 60, 120, 30}, "#FF3B30", 4},
      A::Redact{"5", 130.5, 60.25, 20, 25.5, "blackout", 5},
      A::Redact{"6", 400, 400, 30, 30, "blur", 5},  // beyond the output: nothing
  };
  CanvasRenderState s = state_of(marks, 160, 100);
  s.wallpaper = w;
  // Origin of the screenshot in the composed output: the padding, and the 28 px bar below it.
  constexpr double kLeft = 30, kTop = 58;
  const PreviewPixels composite = patterned_pixels(220, 188);
  s.composite_primary = composite;
  s.composite_ready = true;
  // The screenshot's own pixels differ from its part of the composite: they must not be what is sampled.
  PreviewPixels screenshot = patterned_pixels(160, 100);
  auto inverted = std::make_shared<render::RgbaImage>(*screenshot.image);
  for (std::size_t i = 0; i < inverted->pixels.size(); ++i)
    if (i % 4 != 3) inverted->pixels[i] = static_cast<std::uint8_t>(255 - inverted->pixels[i]);
  s.image_pixels = PreviewPixels{inverted, 78};
  PreviewRasterCaches caches;
  RecordingPainter painter;
  prepare_preview_raster(painter, caches, kLeft, kTop, s, kSelection, 1,
                         PreviewBackdrops{{1, 2, 3}, {200, 10, 10}});
  ASSERT_FALSE(painter.images.empty());
  const render::Pixmap preview = compose(*composite.image, painter.images);

  render::Canvas exported = render::Canvas::init_state(*render::rgba_to_pixmap_opt(*composite.image));
  exported.translate(static_cast<float>(kLeft), static_cast<float>(kTop));
  exported.document_origin = std::make_pair(kLeft, kTop);
  render::draw_export_annotations(exported, marks, 1);
  EXPECT_EQ(pixels_differing(preview, exported.pixmap()), 0);

  // The rectangle in the padding shows: its stroke is drawn over the padding's pixels.
  const std::uint8_t* stroke = preview.row(static_cast<std::uint32_t>(kTop + 80)) + std::size_t{2} * 4;
  EXPECT_EQ(stroke[3], 255);
  EXPECT_NEAR(stroke[0], 0x1E, 2);
  EXPECT_NEAR(stroke[2], 0xE5, 2);
}

}  // namespace
}  // namespace kestrova
