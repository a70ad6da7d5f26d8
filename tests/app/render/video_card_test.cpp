// The video card drawn straight into the canvas against the painter's road it replaces (a clip of the
// rounded rectangle, then the picture scaled into it): the same pixels inside, edges mixed by their
// coverage, nothing outside touched, and the same bytes from one worker or eight.
#include "app/render/video_card.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "app/render/path_shapes.h"
#include "frame_test_kit.h"
#include "platform/thread/scoped_workers.h"

namespace kestrova::render {
namespace {

using namespace test_kit;

Canvas backdrop(std::uint32_t w, std::uint32_t h) {
  Canvas c = *Canvas::create(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = c.pixmap().row(y) + std::size_t{x} * 4;
      p[0] = static_cast<std::uint8_t>(40 + x % 50), p[1] = 90,
      p[2] = static_cast<std::uint8_t>(200 - y % 60);
      p[3] = 255;
    }
  return c;
}

struct Case {
  const char* name;
  Transform transform;
  RectF rect;
  float radius;
  PixelOrder order;
};

TEST(VideoCard, MatchesThePaintersClippedDraw) {
  const Pixmap rgba = stripes(320, 180);
  Pixmap bgra = *rgba.clone();
  for (std::size_t i = 0; i < bgra.byte_size(); i += 4) std::swap(bgra.data()[i], bgra.data()[i + 2]);
  const Case cases[] = {
      {"reduced, fractional place",
       Transform::from_scale(0.5625f, 0.5625f).post_translate(7.3f, 5.6f),
       {20, 12, 320, 180},
       24,
       PixelOrder::Rgba},
      {"reduced, decoder order",
       Transform::from_scale(0.5625f, 0.5625f).post_translate(7.3f, 5.6f),
       {20, 12, 320, 180},
       24,
       PixelOrder::Bgra},
      {"zoomed past the canvas",
       Transform::from_scale(1.7f, 1.7f).post_translate(-90.5f, -40.25f),
       {0, 0, 320, 180},
       16,
       PixelOrder::Bgra},
      {"unscaled, square corners", Transform::from_translate(10, 8), {0, 0, 320, 180}, 0, PixelOrder::Rgba},
      {"radius beyond half the side",
       Transform::from_scale(0.5f, 0.5f),
       {30, 20, 320, 180},
       500,
       PixelOrder::Rgba},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PixmapView image{c.order == PixelOrder::Bgra ? bgra.data() : rgba.data(), 320, 180, c.order};
    Canvas ours = backdrop(240, 150), painter = backdrop(240, 150);
    const Pixmap before = *ours.pixmap().clone();
    ours.transform = painter.transform = c.transform;
    ASSERT_TRUE(draw_opaque_card(ours, image, c.rect, c.radius));
    painter.save();
    painter.clip_path(*build_rounded_rect_path(c.rect.x, c.rect.y, c.rect.width, c.rect.height, c.radius),
                      FillRule::NonZero);
    painter.draw_image(rgba.view(), c.rect.x, c.rect.y, c.rect.width, c.rect.height);
    painter.restore();

    // The card's device box; inside it, two pixels from its edge and out of the corners, both roads
    // draw the picture itself.
    const Transform& t = c.transform;
    const double x0 = t.sx * c.rect.x + t.tx, y0 = t.sy * c.rect.y + t.ty;
    const double x1 = x0 + t.sx * c.rect.width, y1 = y0 + t.sy * c.rect.height;
    const double r = std::min({double{c.radius}, c.rect.width / 2.0, c.rect.height / 2.0}) * t.sx;
    int worst_inside = 0, worst_edge = 0;
    for (std::uint32_t y = 0; y < 150; ++y)
      for (std::uint32_t x = 0; x < 240; ++x) {
        const auto a = px(ours.pixmap(), x, y), b = px(painter.pixmap(), x, y);
        const bool outside = x + 1 <= x0 || x >= x1 || y + 1 <= y0 || y >= y1;
        if (outside) {
          ASSERT_EQ(std::memcmp(a.data(), before.row(y) + std::size_t{x} * 4, 4), 0) << x << "," << y;
          continue;
        }
        const bool inner = x >= x0 + 2 && x + 3 <= x1 && y >= y0 + 2 && y + 3 <= y1 &&
                           ((x >= x0 + r + 1 && x + 2 <= x1 - r) || (y >= y0 + r + 1 && y + 2 <= y1 - r));
        for (int k = 0; k < 4; ++k) {
          const int d = std::abs(int{a[k]} - int{b[k]});
          (inner ? worst_inside : worst_edge) = std::max(inner ? worst_inside : worst_edge, d);
        }
      }
    EXPECT_LE(worst_inside, 1);
    // The painter mixes an edge pixel twice (its fill's coverage, then the clip's): at most that far apart.
    EXPECT_LE(worst_edge, 160);

    Canvas many = backdrop(240, 150);
    many.transform = c.transform;
    {
      platform::ParallelismOverride eight(8);
      ASSERT_TRUE(draw_opaque_card(many, image, c.rect, c.radius));
    }
    EXPECT_EQ(std::memcmp(many.pixmap().data(), ours.pixmap().data(), ours.pixmap().byte_size()), 0);
  }
}

// Where the painter is needed the card draws nothing and says so; hostile numbers draw nothing either.
TEST(VideoCard, LeavesThePaintersCasesAlone) {
  const Pixmap video = stripes(64, 36);
  Canvas c = backdrop(80, 60);
  const Pixmap before = *c.pixmap().clone();
  c.transform = Transform{1, 0.2f, 0, 1, 0, 0};
  EXPECT_FALSE(draw_opaque_card(c, video.view(), {0, 0, 64, 36}, 4));
  c.transform = Transform::from_scale(-1, 1);
  EXPECT_FALSE(draw_opaque_card(c, video.view(), {0, 0, 64, 36}, 4));
  c.transform = Transform{};
  c.opacity = 0.5f;
  EXPECT_FALSE(draw_opaque_card(c, video.view(), {0, 0, 64, 36}, 4));
  c.opacity = 1;
  for (const float v : {NAN, INFINITY, -INFINITY, 0.0f, -5.0f}) {
    SCOPED_TRACE(v);
    EXPECT_FALSE(draw_opaque_card(c, video.view(), {0, 0, v, 36}, 4));
    if (!std::isfinite(v)) {
      EXPECT_FALSE(draw_opaque_card(c, video.view(), {v, 0, 64, 36}, 4));
    }
  }
  EXPECT_FALSE(draw_opaque_card(c, {}, {0, 0, 64, 36}, 4));
  EXPECT_EQ(std::memcmp(c.pixmap().data(), before.data(), before.byte_size()), 0);
  // Far off the canvas or huge: drawn (nothing shows) without harm.
  EXPECT_TRUE(draw_opaque_card(c, video.view(), {1e9f, 0, 64, 36}, 4));
  EXPECT_TRUE(draw_opaque_card(c, video.view(), {-1e9f, -1e9f, 2e9f, 2e9f}, 1e9f));
}

}  // namespace
}  // namespace kestrova::render
