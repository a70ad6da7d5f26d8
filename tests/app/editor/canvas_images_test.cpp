// The canvas's kept images against drawing directly: a picture drawn through its shown-size copy gives the
// frame the picture drawn scaled gives (its premultiplied pixels, as Qt blends them), and a box shadow
// rendered as edge bands gives the whole shadow's pixels wherever the covered box does not hide them.

#include "app/windows/editor/stage/canvas_images.h"

#include <cstdlib>
#include <optional>
#include <thread>
#include <tuple>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <QGuiApplication>

#include "app/render/decoration.h"
#include "support/qt_app.h"

namespace kestrova {
namespace {

// The largest difference of any channel between two frames of one size.
int max_difference(const QImage& a, const QImage& b) {
  int worst = 0;
  for (int y = 0; y < a.height(); ++y) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(a.constScanLine(y));
    const auto* q = reinterpret_cast<const std::uint8_t*>(b.constScanLine(y));
    for (int x = 0; x < a.width() * 4; ++x) worst = std::max(worst, std::abs(p[x] - q[x]));
  }
  return worst;
}

QImage frame(double dpr) {
  QImage out(static_cast<int>(420 * dpr), static_cast<int>(300 * dpr), QImage::Format_ARGB32_Premultiplied);
  out.setDevicePixelRatio(dpr);
  out.fill(QColor(30, 40, 50));
  return out;
}

// A picture with soft alpha and detail down to single pixels.
render::DisplayImage picture(bool opaque) {
  auto image = std::make_shared<QImage>(1200, 800, QImage::Format_ARGB32);
  for (int y = 0; y < image->height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image->scanLine(y));
    for (int x = 0; x < image->width(); ++x) {
      const int alpha = opaque ? 255 : (x * 7 + y * 3) % 256;
      row[x] = qRgba((x * 13) % 256, (y * 17) % 256, ((x ^ y) * 5) % 256, alpha);
    }
  }
  return {image, render::new_display_image_id()};
}

TEST(CanvasImages, ACopyDrawsWhatTheScaledPictureDraws) {
  auto app = test::make_qt_app_unless_one_exists<QGuiApplication>();
  struct Case {
    QRectF target;
    QRectF source;
    double dpr;
    bool opaque;
  };
  // Targets inside the frame: Qt resamples a target that leaves its device with a slightly shifted phase.
  for (const Case& c : {Case{{10, 20, 380, 253.3}, {0, 0, 1200, 800}, 1, true},
                        Case{{10.37, 20.81, 300.5, 200.25}, {0, 0, 1200, 800}, 1, false},
                        Case{{5.5, 7.25, 400, 266.4}, {0, 0, 1200, 800}, 1, true},
                        Case{{12.2, 5.7, 200, 100}, {100, 50, 800, 400}, 1, false},
                        Case{{3.3, 4.4, 150, 100}, {0, 0, 1200, 800}, 2, false}}) {
    SCOPED_TRACE(fmt::format("target {} {} {} {}, dpr {}, opaque {}", c.target.x(), c.target.y(),
                             c.target.width(), c.target.height(), c.dpr, c.opaque));
    const render::DisplayImage image = picture(c.opaque);
    const QImage premultiplied = image.image->convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage direct = frame(c.dpr), copied = frame(c.dpr);
    {
      QPainter p(&direct);
      p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
      p.drawImage(c.target, premultiplied, c.source);
    }
    ScaledCopies copies;
    for (int round = 0; round < 2; ++round) {  // made, then drawn again from the kept copy
      QImage out = frame(c.dpr);
      QPainter p(&out);
      p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
      copies.draw(p, image, c.target, c.source, c.dpr,
                  c.opaque ? ScaledCopies::Alpha::Opaque : ScaledCopies::Alpha::Any);
      p.end();
      copies.end_frame();
      copied = out;
      EXPECT_LE(max_difference(direct, copied), 1) << "round " << round;
    }
  }
}

// A copy made ahead on another thread and adopted is what the frame draws: the very pixels of a copy made
// in the frame. One made for another place, or for a picture drawn at half its pixels or more, is none.
TEST(CanvasImages, ACopyMadeAheadDrawsAsTheFramesOwnCopy) {
  auto app = test::make_qt_app_unless_one_exists<QGuiApplication>();
  const auto hints = QPainter::Antialiasing | QPainter::SmoothPixmapTransform;
  const QRectF source(0, 0, 1200, 800);
  struct Case {
    QRectF target;
    double dpr;
    bool opaque;
  };
  for (const Case& c : {Case{{10.37, 20.81, 300.5, 200.25}, 1, false}, Case{{5.5, 7.25, 400, 266.4}, 1, true},
                        Case{{3.3, 4.4, 150, 100}, 2, false}}) {
    SCOPED_TRACE(fmt::format("target {} {}, dpr {}", c.target.x(), c.target.y(), c.dpr));
    const render::DisplayImage image = picture(c.opaque);
    const auto alpha = c.opaque ? ScaledCopies::Alpha::Opaque : ScaledCopies::Alpha::Any;
    auto draw = [&](ScaledCopies& copies, const QRectF& target) {
      QImage out = frame(c.dpr);
      QPainter p(&out);
      p.setRenderHints(hints);
      copies.draw(p, image, target, source, c.dpr, alpha);
      p.end();
      copies.end_frame();
      return out;
    };
    std::optional<ScaledCopies::Copy> made;
    std::thread([&] { made = ScaledCopies::make(image, c.target, source, c.dpr, hints, alpha); }).join();
    ASSERT_TRUE(made);
    // Marked, so that the frame shows whether it drew the adopted copy or made its own.
    ScaledCopies::Copy marked = *made;
    marked.pixels = made->pixels.copy();
    marked.pixels.setDevicePixelRatio(c.dpr);
    marked.pixels.setPixel(0, 0, qRgba(1, 2, 3, 255));
    ScaledCopies ahead, marked_ahead, fresh;
    ahead.adopt(std::move(*made));
    marked_ahead.adopt(std::move(marked));
    const QImage own = draw(fresh, c.target);
    EXPECT_EQ(max_difference(draw(ahead, c.target), own), 0);
    EXPECT_GT(max_difference(draw(marked_ahead, c.target), own), 0);
    // Elsewhere the adopted copy is not used (a shift by whole device pixels may reuse it: not this one).
    const QRectF moved = c.target.translated(1.25, 0);
    ScaledCopies fresh_moved;
    EXPECT_EQ(max_difference(draw(marked_ahead, moved), draw(fresh_moved, moved)), 0);
  }
  EXPECT_FALSE(
      ScaledCopies::make(picture(true), {0, 0, 1000, 700}, source, 1, hints, ScaledCopies::Alpha::Opaque));
}

// While the zoom settles, a picture is drawn from its copy at a nearby size, in place and only softer; a
// size too far from any copy gets its own, and once settled every frame is exact again.
TEST(CanvasImages, WhileTheZoomSettlesANearbyCopyStandsIn) {
  auto app = test::make_qt_app_unless_one_exists<QGuiApplication>();
  // Smooth, so that a copy scaled again stays near the picture scaled once.
  auto smooth = std::make_shared<QImage>(1200, 800, QImage::Format_ARGB32);
  for (int y = 0; y < smooth->height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(smooth->scanLine(y));
    for (int x = 0; x < smooth->width(); ++x) row[x] = qRgba(x * 255 / 1199, y * 255 / 799, 128, 255);
  }
  const render::DisplayImage image{smooth, render::new_display_image_id()};
  const QRectF source(0, 0, 1200, 800);
  auto draw = [&](ScaledCopies& copies, const QRectF& target) {
    QImage out = frame(1);
    QPainter p(&out);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    copies.draw(p, image, target, source, 1, ScaledCopies::Alpha::Opaque);
    p.end();
    copies.end_frame();
    return out;
  };
  auto direct = [&](const QRectF& target) {
    QImage out = frame(1);
    QPainter p(&out);
    p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    p.drawImage(target, *smooth, source);
    return out;
  };
  struct Case {
    QRectF target;
    int most;  // the largest difference from the picture drawn directly while settling
  };
  for (const Case& c :
       {Case{{20, 15, 360, 240}, 4}, Case{{12.5, 8.25, 400.5, 267}, 4}, Case{{5, 5, 90, 60}, 1}}) {
    SCOPED_TRACE(
        fmt::format("target {} {} {} {}", c.target.x(), c.target.y(), c.target.width(), c.target.height()));
    ScaledCopies copies;
    (void)draw(copies, {10, 10, 240, 160});
    copies.set_settling(true);
    // The first two stand in for each other's copy; the third is more than twice as small and gets its own.
    EXPECT_LE(max_difference(draw(copies, c.target), direct(c.target)), c.most);
    copies.set_settling(false);
    EXPECT_LE(max_difference(draw(copies, c.target), direct(c.target)), 1);
  }
}

// A picture redrawn in one part (the marks' raster after a new mark) keeps its copies, made again only in
// the rows that part reaches: drawn, they give what a copy of the new picture made whole gives.
TEST(CanvasImages, AnUpdatedPictureDrawsAsAFreshCopyDoes) {
  auto app = test::make_qt_app_unless_one_exists<QGuiApplication>();
  struct Case {
    QRectF target;
    QRect changed;
    double dpr;
  };
  for (const Case& c : {Case{{10.37, 20.81, 300.5, 200.25}, {400, 300, 90, 40}, 1},
                        Case{{5.5, 7.25, 400, 266.4}, {0, 0, 1200, 3}, 1},
                        Case{{12.2, 5.7, 380, 253}, {1150, 760, 50, 40}, 1},
                        Case{{3.3, 4.4, 150, 100}, {600, 1, 20, 20}, 2}}) {
    SCOPED_TRACE(fmt::format("target {} {}, changed {} {} {} {}", c.target.x(), c.target.y(), c.changed.x(),
                             c.changed.y(), c.changed.width(), c.changed.height()));
    const render::DisplayImage before{
        std::make_shared<QImage>(picture(false).image->convertToFormat(QImage::Format_ARGB32_Premultiplied)),
        render::new_display_image_id()};
    auto changed = std::make_shared<QImage>(before.image->copy());
    {
      QPainter p(changed.get());
      p.fillRect(c.changed, QColor(250, 20, 90, 200));
    }
    const render::DisplayImage after{changed, render::new_display_image_id()};
    const QRectF source(before.image->rect());
    auto draw = [&](ScaledCopies& copies, const render::DisplayImage& image) {
      QImage out = frame(c.dpr);
      QPainter p(&out);
      p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
      copies.draw(p, image, c.target, source, c.dpr);
      p.end();
      copies.end_frame();
      return out;
    };
    ScaledCopies kept, fresh, aside;
    const QImage old_frame = draw(kept, before);
    kept.update(before.id, after, c.changed);
    kept.release(before.id);  // the old picture goes after the update
    const QImage updated = draw(kept, after), whole = draw(fresh, after);
    EXPECT_GT(max_difference(old_frame, whole), 0);
    EXPECT_EQ(max_difference(updated, whole), 0);

    // The same rows drawn again on another thread, onto a copy of the copy, while the canvas keeps its own.
    (void)draw(aside, before);
    const std::vector<ScaledCopies::Copy> held = aside.copies_of(before.id);
    ASSERT_EQ(held.size(), 1U);
    const QImage held_pixels = held[0].pixels.copy();
    std::optional<ScaledCopies::Copy> redrawn;
    std::thread([&] { redrawn = ScaledCopies::redrawn(held[0], after, c.changed); }).join();
    ASSERT_TRUE(redrawn.has_value());
    EXPECT_EQ(max_difference(held[0].pixels, held_pixels), 0);
    aside.replace(before.id, {std::move(*redrawn)});
    EXPECT_EQ(aside.copies_of(after.id).size(), 1U);  // drawn below through it, not through a new copy
    EXPECT_EQ(max_difference(draw(aside, after), whole), 0);
  }
}

// A picture that moves (a stage raster placed for its own geometry while a slider moves) draws what a fresh
// copy at the new place draws: by whole device pixels from the kept copy, by a fraction through a new one.
TEST(CanvasImages, AMovedPictureDrawsAsAFreshCopyDoes) {
  auto app = test::make_qt_app_unless_one_exists<QGuiApplication>();
  struct Case {
    QRectF target;
    QPointF move;
    double dpr;
  };
  for (const Case& c :
       {Case{{10, 20, 300, 200}, {7, 3}, 1}, Case{{10.37, 20.81, 300.5, 200.25}, {-9, 14}, 1},
        Case{{3.3, 4.4, 150, 100}, {2.5, -1.5}, 2}, Case{{12, 8, 380, 253.3}, {0.4, 0}, 1},
        Case{{10.2, 20.1, 300, 200}, {0.3, 0.2}, 1}, Case{{5.25, 7.5, 200, 133}, {0.25, 0.75}, 2}}) {
    SCOPED_TRACE(fmt::format("target {} {}, moved {} {}, dpr {}", c.target.x(), c.target.y(), c.move.x(),
                             c.move.y(), c.dpr));
    const render::DisplayImage image = picture(false);
    const QRectF source(image.image->rect());
    auto draw = [&](ScaledCopies& copies, const QRectF& target) {
      QImage out = frame(c.dpr);
      QPainter p(&out);
      p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
      copies.draw(p, image, target, source, c.dpr);
      p.end();
      copies.end_frame();
      return out;
    };
    ScaledCopies kept, fresh;
    const QRectF moved = c.target.translated(c.move);
    const QImage before = draw(kept, c.target);
    const QImage after = draw(kept, moved);
    EXPECT_GT(max_difference(before, after), 0);
    EXPECT_EQ(max_difference(after, draw(fresh, moved)), 0);
  }
}

// The shadow as the raster pipeline draws it straight onto a canvas the size of the frame, at the box's own
// device pixels, blended onto the frame.
QImage reference_shadow(double dpr, const QRectF& box, float radius, const render::CanvasShadow& shadow) {
  QImage out = frame(dpr);
  auto canvas = render::Canvas::create(static_cast<std::uint32_t>(out.width()),
                                       static_cast<std::uint32_t>(out.height()));
  const auto s = static_cast<float>(dpr);
  render::CanvasShadow scaled = shadow;
  scaled.blur *= s, scaled.offset_x *= s, scaled.offset_y *= s;
  EXPECT_TRUE(
      render::draw_rect_shadow(*canvas,
                               {static_cast<float>(box.x()) * s, static_cast<float>(box.y()) * s,
                                static_cast<float>(box.width()) * s, static_cast<float>(box.height()) * s},
                               radius * s, scaled, render::Color{0, 0, 0, 0}));
  const render::Pixmap& pixels = canvas->pixmap();
  QImage drawn(static_cast<int>(pixels.width()), static_cast<int>(pixels.height()),
               QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < drawn.height(); ++y) {
    const std::uint8_t* from = pixels.row(static_cast<std::uint32_t>(y));
    auto* to = reinterpret_cast<QRgb*>(drawn.scanLine(y));
    for (int x = 0; x < drawn.width(); ++x)
      to[x] = qRgba(from[x * 4], from[x * 4 + 1], from[x * 4 + 2], from[x * 4 + 3]);
  }
  QPainter p(&out);
  p.setWorldTransform(QTransform::fromScale(1 / dpr, 1 / dpr));
  p.drawImage(0, 0, drawn);
  return out;
}

TEST(CanvasImages, ShadowBandsGiveTheWholeShadowAroundACoveredBox) {
  auto app = test::make_qt_app_unless_one_exists<QGuiApplication>();
  struct Case {
    QRectF box;
    render::CanvasShadow shadow;
    float radius;
    double dpr;
  };
  const render::CanvasShadow wide{{0, 0, 0, 0.1F}, 3, 0, 4}, tight{{0, 0, 0, 0.3F}, 2, 1, 2};
  for (const Case& c :
       {Case{{31, 22.5, 351.3, 241.7}, wide, 0, 1}, Case{{40, 40, 300, 200}, tight, 0, 1},
        Case{{20.3, 30.6, 360.2, 230.9}, wide, 12, 1}, Case{{10.25, 12.5, 380, 250.75}, tight, 0, 2},
        Case{{60, 60, 20, 20}, wide, 0, 1}, Case{{15.4, 18.8, 370.3, 240.1}, wide, 6, 1.5}}) {
    SCOPED_TRACE(fmt::format("box {} {} {} {}, radius {}, dpr {}", c.box.x(), c.box.y(), c.box.width(),
                             c.box.height(), c.radius, c.dpr));
    QImage whole = frame(c.dpr), bands = frame(c.dpr);
    QImage reference = reference_shadow(c.dpr, c.box, c.radius, c.shadow);
    BoxShadowImage a, b;
    for (auto [image, shadow, cover] : {std::tuple{&whole, &a, BoxShadowImage::Cover::None},
                                        std::tuple{&bands, &b, BoxShadowImage::Cover::Inside}}) {
      QPainter p(image);
      p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
      // Twice: the second paint draws the kept pieces.
      shadow->paint(p, c.box, c.radius, c.shadow, c.dpr, cover);
      p.fillRect(image->rect(), QColor(30, 40, 50));
      shadow->paint(p, c.box, c.radius, c.shadow, c.dpr, cover);
    }
    // The shadow lies at the box's fraction of a device pixel, as the raster pipeline draws it there.
    EXPECT_EQ(max_difference(whole, reference), 0);
    // What the box covers (the canvas covers the whole rectangle) is left out, three pixels in from each
    // edge.
    for (QImage* image : {&whole, &bands}) QPainter(image).fillRect(c.box.adjusted(3, 3, -3, -3), Qt::white);
    EXPECT_EQ(max_difference(whole, bands), 0);
  }
}

}  // namespace
}  // namespace kestrova
