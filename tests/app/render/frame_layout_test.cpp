// The frame's layout and background, the device mockup, drawings and the scaled renderer, probed on real
// canvases.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "app/render/annotations.h"
#include "app/render/frame_composer.h"
#include "frame_test_kit.h"

namespace kestrova::render {
namespace {

using namespace test_kit;

Json size_json(Json w, Json h) {
  return Json{{"width", std::move(w)}, {"height", std::move(h)}};
}

TEST(FrameLayout, CanvasSizeAndVideoPlacement) {
  struct Case {
    const char* name;
    std::optional<Json> aspect;
    double padding;
    std::uint32_t w, h;
    double x, y;
  };
  const std::vector<Case> cases = {
      {"padding only", std::nullopt, 100, 2120, 1280, 100, 100},
      {"square", size_json(1, 1), 100, 2120, 2120, 100, 520},
      {"ratio as text", Json("16:9"), 100, 2120, 1280, 100, 100},
      {"both zero", size_json(0, 0), 100, 2120, 1280, 100, 100},
      {"one side zero", size_json(0, 9), 100, 2120, 1280, 100, 100},
      {"negative side", size_json(-1, 1), 100, 2120, 1280, 100, 100},
      {"infinite side", size_json(1e308 * 10, 1), 100, 2120, 1280, 100, 100},
      {"negative padding", std::nullopt, -50, 1920, 1080, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderInput in = input_of(1920, 1080);
    in.state.wallpaper.enabled = true;
    in.state.wallpaper.padding = c.padding;
    in.state.wallpaper.aspect_ratio = c.aspect;
    EXPECT_EQ(output_frame_size(in), (std::pair<std::uint32_t, std::uint32_t>{c.w, c.h}));
    const FrameLayout l = compute_frame_layout(1920, 1080, c.padding, json_size(c.aspect));
    EXPECT_EQ(l.x, c.x);
    EXPECT_EQ(l.y, c.y);
  }
}

// A hand-edited padding asks for more pixels than can be had: no frame, no crash.
TEST(FrameLayout, GiganticPaddingGivesNoFrame) {
  RenderInput in = input_of(64, 36);
  in.state.wallpaper.enabled = true;
  in.state.wallpaper.padding = 1e12;
  FrameComposer c = composer_of(std::move(in));
  EXPECT_EQ(c.canvas_width, 4294967295u);
  EXPECT_FALSE(c.render_full(0, {}).has_value());
}

TEST(FrameLayout, WallpaperOffKeepsTheVideoAsIs) {
  RenderInput in = input_of(200, 100);
  in.state.wallpaper = {
      false, Json{{"colors", {"#ff0000", "#0000ff"}}, {"angle", 90}}, {}, 30, 40, 50, size_json(1, 1), true};
  FrameComposer c = composer_of(std::move(in));
  ASSERT_EQ(c.canvas_width, 200u);
  ASSERT_EQ(c.canvas_height, 100u);
  const Pixmap video = solid(200, 100, {10, 200, 30, 255});
  const auto frame = c.render_full(1, {video.view(), {}});
  ASSERT_TRUE(frame);
  // No rounding: the corner pixel is the video's own.
  EXPECT_EQ(px(*frame, 0, 0), (std::array<std::uint8_t, 4>{10, 200, 30, 255}));
  EXPECT_EQ(px(*frame, 199, 99), (std::array<std::uint8_t, 4>{10, 200, 30, 255}));
}

TEST(FrameLayout, RoundedCornersAndShadowWithWallpaper) {
  RenderInput in = input_of(200, 100);
  in.state.wallpaper.enabled = true;
  in.state.wallpaper.padding = 40;
  in.state.wallpaper.corners = 20;
  in.state.wallpaper.shadow = 60;
  FrameComposer c = composer_of(std::move(in));
  const Pixmap video = solid(200, 100, {10, 200, 30, 255});
  const auto frame = c.render_full(1, {video.view(), {}});
  ASSERT_TRUE(frame);
  EXPECT_EQ(px(*frame, 140, 90)[1], 200);  // the video's middle
  EXPECT_LT(px(*frame, 41, 41)[1], 100);   // cut off at the rounded corner
  EXPECT_GT(px(*frame, 140, 146)[3], 0);   // the shadow below the card
}

TEST(FirstFrameCard, CoversOneFramePeriod) {
  RenderInput in = input_of(120, 60);
  in.state.first_frame = {true, std::string("data:,"), "cover"};
  // A card picture taller than the frame: covered and cut, its centre row red.
  Pixmap card = solid(60, 60, {0, 0, 255, 255});
  for (std::uint32_t x = 0; x < 60; ++x)
    std::copy_n(std::array<std::uint8_t, 4>{255, 0, 0, 255}.data(), 4, card.row(30) + x * 4);
  in.first_frame_image = std::make_shared<Pixmap>(std::move(card));
  FrameComposer c = composer_of(std::move(in));
  ASSERT_DOUBLE_EQ(c.first_frame_duration(), 1.0 / 30);
  const Pixmap video = solid(120, 60, {0, 255, 0, 255});
  const auto at0 = c.render_full(0, {video.view(), {}});
  const auto before_end = c.render_full(1.0 / 30 - 1e-6, {video.view(), {}});
  const auto after = c.render_full(1.0 / 30, {video.view(), {}});
  EXPECT_EQ(px(*at0, 60, 2)[2], 255);
  EXPECT_EQ(px(*before_end, 60, 2)[2], 255);
  EXPECT_EQ(px(*after, 60, 2)[1], 255);
}

TEST(FrameBackground, GradientReadingAndChoice) {
  const Json object{{"id", "custom"}, {"colors", {"#ff0000", "#0000ff"}}, {"angle", 90}};
  const Json positional = Json::array({"custom", {"#ff0000", "#0000ff"}, 90});
  const auto a = read_video_gradient(object), b = read_video_gradient(positional);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->colors, b->colors);
  EXPECT_EQ(a->angle, b->angle);
  EXPECT_FALSE(read_video_gradient(Json{{"id", "nope"}, {"colors", {"#ff0000"}}}));
  EXPECT_FALSE(read_video_gradient(Json{{"colors", "red"}}));
  EXPECT_FALSE(read_video_gradient(Json(5)));
  EXPECT_TRUE(read_video_gradient(Json{{"id", std::string(builtin_wallpaper_svgs().front().id)}}));

  // Two colours at 90°: left red, right blue, the midpoint at the centre.
  RenderInput in = input_of(200, 100);
  in.state.wallpaper.enabled = true;
  in.state.wallpaper.padding = 50;
  in.state.wallpaper.gradient = object;
  FrameComposer c = composer_of(in);
  const auto frame = c.render_full(1, {});
  ASSERT_TRUE(frame);
  const auto mid = px(*frame, 150, 100);
  EXPECT_NEAR(mid[0], 128, 3);
  EXPECT_NEAR(mid[2], 128, 3);
  EXPECT_EQ(px(*frame, 150, 5), px(*frame, 150, 195));  // nothing changes from top to bottom

  // One colour and an unknown id: the picture shows instead.
  in.state.wallpaper.gradient = Json{{"id", "nope"}, {"colors", {"#ff0000"}}};
  in.background_image = std::make_shared<Pixmap>(solid(10, 10, {0, 255, 0, 255}));
  FrameComposer d = composer_of(in);
  EXPECT_EQ(px(*d.render_full(1, {}), 5, 5), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
}

TEST(FrameLayout, MissingVideoStillShowsBackgroundAndPointer) {
  RenderInput in = input_of(200, 100);
  in.state.wallpaper.enabled = true;
  in.state.wallpaper.padding = 20;
  in.state.wallpaper.gradient = Json{{"colors", {"#00ff00", "#00ff00"}}};
  in.state.cursor_style.enabled = true;
  in.state.cursor_style.motion_blur = false;
  in.cursor = CursorData{};
  in.cursor->events = {move(0, 0.5, 0.5)};
  in.cursor->events[0].cursor = "crosshair";
  in.cursor->events[0].type = "move";
  FrameComposer c = composer_of(std::move(in));
  const auto frame = c.render_full(1, {});
  ASSERT_TRUE(frame);
  EXPECT_EQ(px(*frame, 5, 5), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
  EXPECT_NE(px(*frame, 120, 70), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));  // the cross's centre
}

TEST(DeviceFrame, KindsAndBezels) {
  struct Case {
    double w, h;
    int kind;
    double bezel;
  };
  for (const Case& c : std::vector<Case>{
           {1080, 1920, 0, 19}, {1920, 1080, 1, 15}, {1000, 1720, 0, 17}, {1500, 2580, 1, 21}}) {
    SCOPED_TRACE(c.w);
    const DeviceFrameGeometry g = device_frame_geometry(c.w, c.h);
    EXPECT_EQ(g.kind, c.kind);
    EXPECT_EQ(g.bezel_x, c.bezel);
    EXPECT_EQ(g.outer_w, c.w + 2 * c.bezel);
  }
}

// The mockup leaves its screen hole exactly over the video: alpha 0 inside, the bezel opaque around it.
TEST(DeviceFrame, ScreenHoleIsTheVideoRectangle) {
  const DeviceFrameGeometry g = device_frame_geometry(400, 300);
  Canvas canvas =
      *Canvas::create(static_cast<std::uint32_t>(g.outer_w) + 20, static_cast<std::uint32_t>(g.outer_h) + 20);
  paint_device_frame(canvas, g, 10, 10, std::nullopt);
  const Pixmap& p = canvas.pixmap();
  const auto bx = static_cast<std::uint32_t>(10 + g.bezel_x), by = static_cast<std::uint32_t>(10 + g.bezel_y);
  EXPECT_EQ(px(p, bx + 200, by + 150)[3], 0);
  EXPECT_EQ(px(p, bx + 200, by)[3], 0);          // the hole's top edge row
  EXPECT_EQ(px(p, bx + 200, by - 2)[3], 255);    // bezel just above it
  EXPECT_EQ(px(p, bx + 399, by + 150)[3], 0);    // the hole's last column
  EXPECT_EQ(px(p, bx + 401, by + 150)[3], 255);  // bezel right of it
}

// The mockup's kept shadow draws the same pixels as one blurred anew, and is blurred again once the mockup
// lands elsewhere.
TEST(DeviceFrame, KeptShadowMatchesAFreshOne) {
  const DeviceFrameGeometry g = device_frame_geometry(200, 150);
  const auto w = static_cast<std::uint32_t>(g.outer_w) + 60, h = static_cast<std::uint32_t>(g.outer_h) + 60;
  const CanvasShadow shadow{{0, 0, 0, 0.6f}, 12, 3, 5};
  LayerCache layers;
  ShadowCache kept;
  const auto paint = [&](float x, ShadowCache* cache) {
    Canvas c = *Canvas::create(w, h);
    paint_device_frame(c, g, x, 20, shadow, &layers, cache);
    return std::move(c).into_pixmap();
  };
  const Pixmap fresh = paint(20, nullptr);
  for (int i = 0; i < 3; ++i) {
    const Pixmap again = paint(20, &kept);
    ASSERT_EQ(std::memcmp(again.data(), fresh.data(), fresh.byte_size()), 0) << i;
  }
  EXPECT_EQ(kept.renders(), 1u);
  const Pixmap moved = paint(20.5f, &kept);
  EXPECT_EQ(std::memcmp(moved.data(), paint(20.5f, nullptr).data(), moved.byte_size()), 0);
  EXPECT_EQ(kept.renders(), 2u);
}

// Magnified by a zoom, the mockup and its shadow are one layer drawn through the zoom: it looks like the
// shadow cast on the frame's pixels, and one layer serves every scale of the zoom.
TEST(DeviceFrame, MagnifiedMockupDrawsWithItsShadowMadeOnce) {
  const DeviceFrameGeometry g = device_frame_geometry(200, 150);
  const CanvasShadow shadow{{0, 0, 0, 0.8f}, 12, 8, 10};
  LayerCache layers;
  const auto paint = [&](float scale, bool magnified) {
    Canvas c = *Canvas::create(260, 220);
    c.translate(-17.3f * scale, -9.6f * scale);
    c.scale(0.6f * scale, 0.6f * scale);
    c.shadow_scale = 0.75f * scale;
    paint_device_frame(c, g, 20, 20, shadow, &layers, nullptr, magnified);
    return std::move(c).into_pixmap();
  };
  for (const float scale : {1.3f, 1.7f, 2.0f}) {
    SCOPED_TRACE(scale);
    const Pixmap cast = paint(scale, false), layered = paint(scale, true);
    int worst = 0;
    double total = 0;
    for (std::size_t i = 0; i < cast.byte_size(); ++i) {
      const int d = std::abs(int{cast.data()[i]} - int{layered.data()[i]});
      worst = std::max(worst, d);
      total += d;
    }
    std::size_t off = 0;  // bytes more than 8 apart: the edges of the mockup, sampled the other way round
    for (std::size_t i = 0; i < cast.byte_size(); ++i)
      off += std::abs(int{cast.data()[i]} - int{layered.data()[i]}) > 8;
    EXPECT_LE(worst, 32);
    EXPECT_LT(total / static_cast<double>(cast.byte_size()), 0.15);
    EXPECT_LT(off, cast.byte_size() / 200);
  }
  EXPECT_EQ(layer_cache_stats(layers).made, 2u);  // the mockup, and the mockup over its shadow
}

TEST(DeviceFrame, FramesTheVideoInTheComposition) {
  RenderInput in = input_of(300, 200);
  in.state.wallpaper.enabled = true;
  in.state.wallpaper.device_frame = true;
  in.state.wallpaper.padding = 20;
  in.state.wallpaper.gradient = Json{{"colors", {"#ffffff", "#ffffff"}}};
  FrameComposer c = composer_of(std::move(in));
  const DeviceFrameGeometry g = device_frame_geometry(300, 200);
  EXPECT_EQ(c.canvas_width, static_cast<std::uint32_t>(g.outer_w + 40));
  const Pixmap video = solid(300, 200, {0, 0, 255, 255});
  const auto frame = c.render_full(1, {video.view(), {}});
  EXPECT_EQ(px(*frame, static_cast<std::uint32_t>(20 + g.bezel_x + 150), 120),
            (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
  // The 2-pixel bezel: body grey under its outline, opaque.
  const auto bezel = px(*frame, 20 + 1, 120);
  EXPECT_GE(bezel[0], 26);
  EXPECT_LE(bezel[0], 42);
  EXPECT_EQ(bezel[3], 255);
}

Json redact(double x, double y, double w, double h, const char* style) {
  return Json{{"type", "redact"}, {"id", "r"},   {"x", x},         {"y", y},
              {"width", w},       {"height", h}, {"style", style}, {"intensity", 5}};
}

TEST(Drawings, ScaledFromTheirCanvas) {
  RenderInput in = input_of(400, 200);
  DrawingSegment d{"d", 0, 10, 200, 100, {}};
  d.annotations.push_back(Json{{"type", "line"},
                               {"id", "l"},
                               {"points", {10, 50, 190, 50}},
                               {"stroke", "#ff0000"},
                               {"strokeWidth", 4}});
  d.annotations.push_back(Json{{"type", "rectangle"},
                               {"id", "r"},
                               {"x", 20},
                               {"y", 10},
                               {"width", 40},
                               {"height", 20},
                               {"stroke", "#0000ff"},
                               {"strokeWidth", 4}});
  in.state.drawing_segments.push_back(d);
  DrawingSegment unsized = d;
  unsized.canvas_width = 0;
  unsized.annotations = {Json{{"type", "rectangle"},
                              {"id", "x"},
                              {"x", 0},
                              {"y", 0},
                              {"width", 400},
                              {"height", 200},
                              {"stroke", "#00ff00"},
                              {"strokeWidth", 4},
                              {"fill", "#00ff00"}}};
  in.state.drawing_segments.push_back(unsized);
  FrameComposer c = composer_of(std::move(in));
  const Pixmap video = solid(400, 200, {255, 255, 255, 255});
  const auto frame = c.render_full(1, {video.view(), {}});
  ASSERT_TRUE(frame);
  // The line doubles: y 100, 8 px wide (97..104 red).
  EXPECT_EQ(px(*frame, 200, 97)[1], 0);
  EXPECT_EQ(px(*frame, 200, 102)[1], 0);
  EXPECT_EQ(px(*frame, 200, 106)[1], 255);
  // The rectangle's outline at x 40..120 keeps its 4 px stroke: 2 px each side of y 20.
  EXPECT_EQ(px(*frame, 80, 20)[0], 0);
  EXPECT_EQ(px(*frame, 80, 24)[0], 255);
  EXPECT_EQ(px(*frame, 80, 16)[0], 255);
  // The drawing with no canvas size is not drawn.
  EXPECT_EQ(px(*frame, 300, 150), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
}

TEST(ScaledRendering, FullSizeIsRenderFull) {
  RenderInput in = input_of(320, 180);
  in.state.drawing_segments.push_back({"d", 0, 10, 320, 180, {redact(40, 40, 100, 60, "blur")}});
  FrameComposer c = composer_of(std::move(in));
  const Pixmap video = stripes(320, 180);
  const auto a = compose_redactions(c, 1, {video.view(), {}}, 320, 180);
  const auto b = c.render_full(1, {video.view(), {}});
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(std::equal(a->data(), a->data() + a->byte_size(), b->data()));
  const auto rgba = compose_frame(c, 1, {video.view(), {}});
  ASSERT_TRUE(rgba);
  EXPECT_EQ(rgba->width, 320u);
}

// At half size the pixelated blocks keep their size relative to the frame: the region matches the full
// render scaled down, not a pixelation at half the cell size.
TEST(ScaledRendering, PixelateKeepsItsBlocksAtHalfSize) {
  RenderInput in = input_of(320, 180);
  DrawingSegment d{"d", 0,   10,
                   320, 180, {redact(-140, 40, 240, 96, "pixelate"), redact(40, 40, 100, 60, "blur")}};
  d.annotations[0]["x"] = 100.0 + 140;
  d.annotations[0]["width"] = -140;  // a negative width covers the same pixels
  in.state.drawing_segments.push_back(d);
  FrameComposer c = composer_of(std::move(in));
  const Pixmap video = stripes(320, 180);
  const auto full = c.render_full(1, {video.view(), {}});
  const auto half = compose_redactions(c, 1, {video.view(), {}}, 160, 90);
  ASSERT_TRUE(full && half);
  Canvas reference = *Canvas::create(160, 90);
  reference.draw_pixmap(full->view(), 0, 0, 160, 90, true);
  double diff = 0;
  int n = 0;
  for (std::uint32_t y = 24; y < 66; ++y)
    for (std::uint32_t x = 54; x < 116; ++x) {
      for (int k = 0; k < 3; ++k) diff += std::abs(px(*half, x, y)[k] - px(reference.pixmap(), x, y)[k]);
      n += 3;
    }
  EXPECT_LT(diff / n, 4.0);
}

// The background is painted once per size and transform and copied into every frame after: the frames
// are the bytes of a fresh composer's, a new size or wallpaper makes a new layer, and clearing the render
// caches drops them.
TEST(FrameCaches, BackgroundLayerIsPaintedOncePerSize) {
  RenderInput in = input_of(320, 180);
  in.state.wallpaper.enabled = true;
  in.state.wallpaper.gradient = Json{{"id", "g"}, {"colors", {"#4f46e5", "#ec4899"}}, {"angle", 135}};
  in.state.wallpaper.padding = 30;
  in.state.wallpaper.corners = 12;
  in.state.wallpaper.shadow = 60;
  const Pixmap video = stripes(320, 180);
  auto caches = std::make_shared<RenderCaches>();
  FrameComposer warm = new_frame_composer(in, caches);
  for (auto [w, h] : {std::pair{380u, 240u}, std::pair{190u, 120u}, std::pair{380u, 240u}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    FrameComposer fresh = composer_of(in);
    const auto a = compose_redactions(warm, 1, {video.view(), {}}, w, h);
    const auto b = compose_redactions(warm, 1.5, {video.view(), {}}, w, h);
    const auto expected = compose_redactions(fresh, 1, {video.view(), {}}, w, h);
    ASSERT_TRUE(a && b && expected);
    EXPECT_TRUE(std::equal(a->data(), a->data() + a->byte_size(), expected->data()));
    EXPECT_TRUE(std::equal(a->data(), a->data() + a->byte_size(), b->data()));
  }
  EXPECT_EQ(layer_cache_stats(caches->layers).made, 2u);
  in.state.wallpaper.gradient = Json{{"id", "g"}, {"colors", {"#000000", "#ffffff"}}, {"angle", 90}};
  FrameComposer other = new_frame_composer(in, caches);
  ASSERT_TRUE(other.render_full(1, {video.view(), {}}));
  EXPECT_EQ(layer_cache_stats(caches->layers).made, 3u);
  EXPECT_EQ(layer_cache_stats(caches->layers).entries, 3u);
  clear_render_caches(*caches);
  EXPECT_EQ(layer_cache_stats(caches->layers).entries, 0u);
  EXPECT_EQ(layer_cache_stats(caches->layers).bytes, 0u);
}

// The device mockup is drawn once per geometry; frames stay those of a fresh composer.
TEST(FrameCaches, DeviceMockupIsMadeOnce) {
  RenderInput in = input_of(200, 360);
  in.state.wallpaper.enabled = true;
  in.state.wallpaper.device_frame = true;
  in.state.wallpaper.padding = 20;
  in.state.wallpaper.shadow = 40;
  const Pixmap video = stripes(200, 360);
  auto caches = std::make_shared<RenderCaches>();
  FrameComposer warm = new_frame_composer(in, caches), fresh = composer_of(in);
  const auto a = warm.render_full(1, {video.view(), {}}), b = warm.render_full(2, {video.view(), {}});
  const auto expected = fresh.render_full(1, {video.view(), {}});
  ASSERT_TRUE(a && b && expected);
  EXPECT_TRUE(std::equal(a->data(), a->data() + a->byte_size(), expected->data()));
  EXPECT_TRUE(std::equal(a->data(), a->data() + a->byte_size(), b->data()));
  EXPECT_EQ(layer_cache_stats(caches->layers).made, 1u);  // no gradient: the mockup alone
}

void expect_reused_pixels_hide_nothing(double corners) {
  RenderInput in = input_of(320, 180);
  in.state.wallpaper.enabled = true;
  in.state.wallpaper.gradient = Json{{"id", "g"}, {"colors", {"#4f46e5", "#ec4899"}}, {"angle", 135}};
  in.state.wallpaper.padding = 30;
  in.state.wallpaper.corners = corners;
  in.state.wallpaper.shadow = 60;
  ZoomSegment z;
  z.id = "z";
  z.start_time = 2;
  z.end_time = 4;
  z.zoom_level = 2;
  in.state.zoom_segments = {z};
  const Pixmap video = stripes(320, 180), other = solid(320, 180, {255, 0, 0, 255});
  FrameComposer warm = composer_of(in);
  const struct {
    double t;
    std::uint32_t w, h;
    const Pixmap* picture;
  } frames[] = {{1, 380, 240, &other}, {1, 380, 240, &video}, {2.3, 380, 240, &video},
                {3, 380, 240, &other}, {3, 380, 240, &video}, {2.3, 190, 120, &video},
                {1, 190, 120, &other}, {1, 190, 120, &video}};
  for (const auto& f : frames) {
    SCOPED_TRACE(testing::Message() << f.t << " s, " << f.w << "x" << f.h);
    FrameComposer fresh = composer_of(in);
    const auto a = compose_frame_at_size(warm, f.t, {f.picture->view(), {}, true}, f.w, f.h);
    const auto expected = compose_frame_at_size(fresh, f.t, {f.picture->view(), {}}, f.w, f.h);
    ASSERT_TRUE(a && expected);
    EXPECT_EQ(a->pixels, expected->pixels);
  }
}

// A frame on the last frame's pixels is the frame of a fresh composer on fresh ones: the background left
// out under the opaque video (there the old frame's pixels stay until the video covers them) hides
// nothing, at rest, mid-zoom and at other sizes.
TEST(FrameCaches, ReusedPixelsGiveTheFrameOfAFreshComposer) {
  for (const double corners : {0.0, 12.0}) {
    SCOPED_TRACE(testing::Message() << "corners " << corners);
    expect_reused_pixels_hide_nothing(corners);
  }
}

// The decoder's BGRA frame drawn as it is looks as its RGBA twin does.
TEST(FrameSources, BgraVideoDrawsAsItsRgbaTwin) {
  RenderInput in = input_of(320, 180);
  in.state.wallpaper.enabled = true;
  in.state.wallpaper.padding = 20;
  in.state.wallpaper.corners = 10;
  in.state.wallpaper.shadow = 40;
  const Pixmap rgba = stripes(320, 180);
  Pixmap bgra = *rgba.clone();
  for (std::size_t i = 0; i < bgra.byte_size(); i += 4) std::swap(bgra.data()[i], bgra.data()[i + 2]);
  for (auto [w, h] : {std::pair{360u, 220u}, std::pair{180u, 110u}, std::pair{500u, 300u}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    FrameComposer a = composer_of(in), b = composer_of(in);
    const auto from_bgra =
        compose_frame_at_size(a, 1, {{bgra.data(), 320, 180, PixelOrder::Bgra}, {}, true}, w, h);
    const auto from_rgba = compose_frame_at_size(b, 1, {rgba.view(), {}}, w, h);
    ASSERT_TRUE(from_bgra && from_rgba);
    int worst = 0;
    for (std::size_t i = 0; i < from_rgba->pixels.size(); ++i)
      worst = std::max(worst, std::abs(int{from_bgra->pixels[i]} - int{from_rgba->pixels[i]}));
    EXPECT_LE(worst, 2);
  }
}

}  // namespace
}  // namespace kestrova::render
