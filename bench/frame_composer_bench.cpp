// The frame composer on one core with every effect on: a 1280×720 preview frame (the preview's 60 fps
// budget is 12.5 ms at p95), a 1920×1080 export frame beside ffmpeg's per-frame libx264 time in the same
// run, a 400×300 blur redaction at 1080p, and the pointer glyph cache's peak over a 60 s export full of
// zoom transitions.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/render/annotations.h"
#include "app/render/cursor_glyph.h"
#include "app/render/frame_composer.h"
#include "app/render/redaction.h"
#include "app/video_jobs/preview_session.h"
#include "platform/thread/scoped_workers.h"

namespace kestrova {
namespace {

using namespace render;

Pixmap pattern(std::uint32_t w, std::uint32_t h) {
  Pixmap p = *Pixmap::create(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* q = p.row(y) + std::size_t{x} * 4;
      q[0] = static_cast<std::uint8_t>(x * 3 + y);
      q[1] = static_cast<std::uint8_t>(x % 64 < 32 ? 220 : 40);
      q[2] = static_cast<std::uint8_t>(y * 2);
      q[3] = 255;
    }
  return p;
}

CursorEvent event(double t, double x, double y, const char* type = "move") {
  CursorEvent e;
  e.timestamp = t;
  e.x = x;
  e.y = y;
  e.type = type;
  return e;
}

// Every layer on: wallpaper with shadow and corners, a followed zoom in transition, the pointer with
// motion blur, the camera bubble, subtitles, chips and a blur redaction.
RenderInput every_effect() {
  RenderInput in;
  in.video_width = 1920;
  in.video_height = 1080;
  in.frame_rate = 30;
  auto& st = in.state;
  st.segments = {Segment::full(120)};
  st.wallpaper.enabled = true;
  st.wallpaper.gradient = Json{{"id", "g"}, {"colors", {"#4f46e5", "#ec4899"}}, {"angle", 135}};
  st.wallpaper.padding = 100;
  st.wallpaper.corners = 24;
  st.wallpaper.shadow = 80;
  st.wallpaper.aspect_ratio = Json{{"width", 16}, {"height", 9}};
  in.cursor = CursorData{};
  in.cursor->recording_area = {1920, 1080};
  for (int i = 0; i <= 1200; ++i)
    in.cursor->events.push_back(event(i * 0.1, 0.5 + 0.3 * std::sin(i * 0.05), 0.5 + 0.2 * std::cos(i * 0.07),
                                      i % 40 == 0 ? "down" : "move"));
  for (int k = 0; k < 30; ++k) {
    ZoomSegment z;
    z.id = "z" + std::to_string(k);
    z.start_time = k * 4.0;
    z.end_time = k * 4.0 + 3;
    z.zoom_level = 2;
    st.zoom_segments.push_back(z);
  }
  st.camera_segments = {{"c", 0, 120}};
  in.subtitles = SubtitleData{};
  for (int k = 0; k < 60; ++k)
    in.subtitles->segments.push_back(
        {k * 2.0, k * 2.0 + 1.9, "every effect is on in this frame", std::nullopt});
  in.keyboard = KeyboardData{};
  in.keyboard->meta.platform = "linux";
  for (int k = 0; k < 120; ++k) {
    KeyboardKeyEvent e;
    e.timestamp = k * 1.0;
    e.key = "s";
    e.modifiers = {"control", "shift"};
    e.type = "down";
    in.keyboard->events.push_back(e);
  }
  st.keyboard_style.visible = true;
  st.drawing_segments.push_back({"d",
                                 0,
                                 120,
                                 1920,
                                 1080,
                                 {Json{{"type", "redact"},
                                       {"id", "r"},
                                       {"x", 200},
                                       {"y", 200},
                                       {"width", 400},
                                       {"height", 300},
                                       {"style", "blur"},
                                       {"intensity", 5}}}});
  return in;
}

struct Percentiles {
  double p50 = 0, p95 = 0;
};
Percentiles percentiles(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) return {};
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]};
}

// Times `compose(t)` once an iteration, a frame of 30 fps apart from 0.5 s on: p50 and p95 in ms.
template <class Compose>
void time_frames(benchmark::State& state, Compose compose) {
  std::vector<double> times;
  double t = 0.5;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto frame = compose(t);
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    benchmark::DoNotOptimize(frame);
    t += 1.0 / 30;
  }
  const Percentiles p = percentiles(times);
  state.counters["p50_ms"] = p.p50;
  state.counters["p95_ms"] = p.p95;
}

void compose_frames(benchmark::State& state, std::uint32_t w, std::uint32_t h) {
  platform::ParallelismOverride one_core(1);
  FrameComposer composer = new_frame_composer(every_effect(), std::make_shared<RenderCaches>());
  const Pixmap video = pattern(1920, 1080), camera = pattern(640, 480);
  time_frames(state, [&](double t) {
    return compose_redactions(composer, t, {video.view(), camera.view()}, w, h);
  });
}

void BM_PreviewFrame720p(benchmark::State& state) {
  compose_frames(state, 1280, 720);
}
BENCHMARK(BM_PreviewFrame720p)->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_ExportFrame1080p(benchmark::State& state) {
  compose_frames(state, 1920, 1080);
  // libx264 per frame at 1080p on one thread, in the same run, for the share the composer may take.
  const auto start = std::chrono::steady_clock::now();
  const int rc = std::system(
      "ffmpeg -v error -f lavfi -i testsrc2=size=1920x1080:rate=30 -frames:v 60 -pix_fmt yuv420p -c:v "
      "libx264 "
      "-preset medium -threads 1 -f null - </dev/null");
  const double x264 =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  state.counters["x264_ms_per_frame"] = rc == 0 ? x264 / 60 : -1;
}
BENCHMARK(BM_ExportFrame1080p)->Unit(benchmark::kMillisecond)->Iterations(150);

void BM_BlurRedaction1080p(benchmark::State& state) {
  platform::ParallelismOverride one_core(1);
  const Pixmap video = pattern(1920, 1080);
  Annotation::Redact r{"r", 760, 390, 400, 300, "blur", 5};
  for (auto _ : state) {
    Canvas canvas = Canvas::init_state(*video.clone());
    render_annotation(canvas, r);
    benchmark::DoNotOptimize(canvas.pixmap().data());
  }
}
BENCHMARK(BM_BlurRedaction1080p)->Unit(benchmark::kMillisecond);

// The same redaction as the frame composer draws it on video: the reduced road, over new pixels each time
// (the memo never serves, as while the video plays).
void BM_BlurRedaction1080pReduced(benchmark::State& state) {
  platform::ParallelismOverride one_core(1);
  const Pixmap video = pattern(1920, 1080);
  const double radius = redaction_strength(5).second;
  for (auto _ : state) {
    Canvas canvas = Canvas::init_state(*video.clone());
    draw_blur_redaction(canvas, 760, 390, 400, 300, radius, false, BlurRoad::Reduced);
    benchmark::DoNotOptimize(canvas.pixmap().data());
  }
}
BENCHMARK(BM_BlurRedaction1080pReduced)->Unit(benchmark::kMillisecond);

// 60 s at 30 fps of pointer frames whose glyph size follows a zoom transition every 2 s.
void BM_GlyphCachePeakOverZoomedExport(benchmark::State& state) {
  for (auto _ : state) {
    RenderCaches caches;
    CursorData data;
    data.recording_area = {1080, 1080};
    data.events = {event(0, 0.5, 0.5), event(60, 0.6, 0.6)};
    CursorStyle style;
    style.motion_blur = false;
    const auto table = segment_time_map({Segment::full(60)});
    Canvas canvas = *Canvas::create(256, 256);
    for (int frame = 0; frame < 1800; ++frame) {
      const double t = frame / 30.0;
      const double phase = std::fmod(t, 2.0) / 2.0;
      canvas.transform =
          Transform::from_scale(static_cast<float>(1 + 3 * phase), static_cast<float>(1 + 3 * phase));
      render_cursor(canvas, t, {data, style, table, 1080, 1080, -400, -400}, caches.cursor_glyphs,
                    caches.images);
    }
    const CursorGlyphStats stats = cursor_glyph_stats(caches.cursor_glyphs);
    state.counters["peak_bytes"] = static_cast<double>(stats.peak_bytes);
    state.counters["budget_bytes"] = static_cast<double>(kCursorGlyphBudget);
    state.counters["glyphs_rendered"] = static_cast<double>(stats.rendered);
  }
}
BENCHMARK(BM_GlyphCachePeakOverZoomedExport)->Unit(benchmark::kMillisecond)->Iterations(1);

// The frames as the preview and the export take them: the decoder's opaque BGRA drawn in place, composed
// premultiplied. The preview keeps each frame (it goes to the window as it is); the export gives its
// pixels back for the next frame once they are converted.
enum class Road : std::uint8_t { Preview, Export };
void compose_decoded_frames(benchmark::State& state, std::uint32_t w, std::uint32_t h, Road road,
                            RenderInput input = every_effect()) {
  platform::ParallelismOverride one_core(1);
  FrameComposer composer = new_frame_composer(std::move(input), std::make_shared<RenderCaches>());
  const Pixmap video = pattern(1920, 1080), camera = pattern(640, 480);
  FrameSources sources{
      {video.data(), 1920, 1080, PixelOrder::Bgra}, {camera.data(), 640, 480, PixelOrder::Bgra}, true};
  const PixelSize full{composer.canvas_width, composer.canvas_height};
  time_frames(state, [&](double t) {
    if (road == Road::Preview) return render_to_preview_bounds(composer, full, t, PixelSize{w, h}, sources);
    auto frame = compose_redactions(composer, t, sources, w, h);
    if (frame) composer.recycle(std::move(*frame));
    return std::optional<Pixmap>{};
  });
}

void BM_PreviewFrame720pDecoded(benchmark::State& state) {
  compose_decoded_frames(state, 1280, 720, Road::Preview);
}
BENCHMARK(BM_PreviewFrame720pDecoded)->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_ExportFrame1080pDecoded(benchmark::State& state) {
  compose_decoded_frames(state, 1920, 1080, Road::Export);
}
BENCHMARK(BM_ExportFrame1080pDecoded)->Unit(benchmark::kMillisecond)->Iterations(150);

// Every effect with the video in a device mockup, which casts the shadow in place of the card.
void BM_PreviewFrame720pDevice(benchmark::State& state) {
  RenderInput in = every_effect();
  in.state.wallpaper.device_frame = true;
  compose_decoded_frames(state, 1280, 720, Road::Preview, std::move(in));
}
BENCHMARK(BM_PreviewFrame720pDevice)->Unit(benchmark::kMillisecond)->Iterations(300);

}  // namespace
}  // namespace kestrova

namespace kestrova {
namespace {

using namespace render;

// Each overlay alone over the same framed video (wallpaper, padding, corners and shadow), at the preview's
// 1280×720: what each layer adds to a frame. Argument: the overlay (see `kOverlayNames`).
enum class Overlay { None, Zoom, Pointer, Bubble, Subtitles, Chips, BlurRedaction, Every };
constexpr const char* kOverlayNames[] = {"none",      "zoom",  "pointer",        "bubble",
                                         "subtitles", "chips", "blur_redaction", "every"};

RenderInput with_only(Overlay overlay) {
  RenderInput in = every_effect();
  if (overlay == Overlay::Every) return in;
  auto& st = in.state;
  if (overlay != Overlay::Zoom) st.zoom_segments.clear();
  if (overlay != Overlay::Pointer) in.cursor.reset();
  if (overlay != Overlay::Bubble) st.camera_segments.clear();
  if (overlay != Overlay::Subtitles) in.subtitles.reset();
  if (overlay != Overlay::Chips) in.keyboard.reset();
  if (overlay != Overlay::BlurRedaction) st.drawing_segments.clear();
  return in;
}

void BM_PreviewFrame720pOverlay(benchmark::State& state) {
  const auto overlay = static_cast<Overlay>(state.range(0));
  state.SetLabel(kOverlayNames[state.range(0)]);
  platform::ParallelismOverride one_core(1);
  FrameComposer composer = new_frame_composer(with_only(overlay), std::make_shared<RenderCaches>());
  const Pixmap video = pattern(1920, 1080), camera = pattern(640, 480);
  time_frames(state, [&](double t) {
    return compose_redactions(composer, t, {video.view(), camera.view()}, 1280, 720);
  });
}
BENCHMARK(BM_PreviewFrame720pOverlay)
    ->DenseRange(0, static_cast<int>(Overlay::Every))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(300);

// 60 s at 30 fps of a 1080p export's text overlays (subtitles whose words light up one by one, chips that
// fade): the text label cache's peak against its budget.
void BM_TextCachePeakOverExport(benchmark::State& state) {
  for (auto _ : state) {
    RenderInput in = every_effect();
    for (SubtitleSegment& s : in.subtitles->segments) {
      std::vector<SubtitleWord> words;
      std::string_view text = s.text;
      for (double at = s.start; !text.empty(); at += 0.25) {
        const auto space = text.find(' ');
        words.push_back({std::string(text.substr(0, space)), at, at + 0.25});
        text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
      }
      s.words = std::move(words);
    }
    auto caches = std::make_shared<RenderCaches>();
    FrameComposer composer = new_frame_composer(std::move(in), caches);
    Canvas canvas = *Canvas::create(1920, 1080);
    canvas.scale(1920.0f / static_cast<float>(composer.canvas_width),
                 1080.0f / static_cast<float>(composer.canvas_height));
    for (int frame = 0; frame < 1800; ++frame) {
      canvas.clear();
      const auto reserve = draw_subtitles(canvas, composer, frame / 30.0);
      draw_keyboard_chips(canvas, composer, frame / 30.0, reserve);
    }
    const TextRasterStats stats = text_raster_stats(caches->texts);
    state.counters["peak_bytes"] = static_cast<double>(stats.peak_bytes);
    state.counters["budget_bytes"] = static_cast<double>(kTextRasterBudget);
    state.counters["labels_rasterised"] = static_cast<double>(stats.rasterised);
  }
}
BENCHMARK(BM_TextCachePeakOverExport)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace kestrova
