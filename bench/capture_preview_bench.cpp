// The capture preview's aims:
//  - a 4K PNG's thumbnail (the centred part clipped, scaled to 200 x 140, and its blurred copy) <= 60 ms;
//  - five captures at once (1080p and 4K files handed to the preview together): all thumbnails <= 500 ms;
//  - a recording card playing a 1080p30 clip with a key frame every 250 frames, at its 8 frames a second,
//    on <= 25 % of a core (the whole process, the window painting on Qt's offscreen platform), beside
//    FFmpeg alone doing the card's decoding and scaling; the frame benchmark splits off the preview's own
//    part of a frame;
//  - end to end, the real application and daemon under Xvfb taking whole-screen captures of the test
//    pattern: the card painted <= 50 ms after the capture's file is published (its trace lines), and no
//    CPU at all over 10 s with four cards at rest.
// Build with the release preset; run build/release/bench/capture_preview_bench, pinned with `taskset -c 0`
// for the playback's share of one core.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <QApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>

#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/context/window_registry.h"
#include "app/runtime/main_thread.h"
#include "app/windows/capture_preview/capture_preview_window.h"
#include "app/windows/capture_preview/preview_thumbnails.h"
#include "ffmpeg_alone.h"
#include "process_stats.h"
#include "support/app_trace.h"
#include "support/gui_sandbox.h"
#include "support/media_fixtures.h"
#include "support/notice_log.h"
#include "support/qt_app.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"
#include "timing.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A screenshot-like picture: flat panels, a gradient and lines of text, as the daemon's captures are.
fs::path write_capture(const fs::path& dir, int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient sky(0, 0, width, height);
  sky.setColorAt(0, QColor(0x33, 0x66, 0xcc));
  sky.setColorAt(1, QColor(0xcc, 0x66, 0x33));
  p.fillRect(image.rect(), sky);
  QFont font("DejaVu Sans");
  font.setPixelSize(22);
  p.setFont(font);
  p.setPen(QColor(30, 30, 30));
  for (int panel = 0; panel * 620 + 640 < width; ++panel) {
    const QRect r(80 + panel * 620, 120 + (panel % 2) * 100, 560, height - 360);
    p.fillRect(r, QColor(250, 250, 250));
    for (int line = 0; 40 + line * 26 < r.height(); ++line)
      p.drawText(
          r.left() + 20, r.top() + 40 + line * 26,
          QString::fromStdString(fmt::format("Line {} of panel {}: the quick brown fox", line, panel)));
  }
  p.end();
  const fs::path path = dir / fmt::format("capture-{}x{}.png", width, height);
  image.save(QString::fromStdString(path.string()));
  return path;
}

// An application context on Qt's offscreen platform with settings that keep the cards (no auto-dismiss).
struct PreviewContext {
  explicit PreviewContext(const fs::path& dir) {
    fs::create_directories(dir / "config");
    std::ofstream(dir / "config" / "config.json")
        << R"({"onboarding":{"completed":true},"preview":{"autoDismiss":false}})";
    ::setenv("KESTROVA_CONFIG_DIR", (dir / "config").c_str(), 1);
    auto settings = load_settings();
    if (!settings) return;
    context.app = qobject_cast<QApplication*>(QCoreApplication::instance());
    context.state.settings = *settings;
    context.notifier = std::make_shared<test::NoticeLog>();
    ok = true;
  }
  ~PreviewContext() {
    context.windows.close(WindowKind::CapturePreview);
    (void)test::pump_until([] { return false; }, std::chrono::milliseconds(300));
    (void)wait_for_background_jobs(std::chrono::seconds(20));
  }
  PreviewContext(const PreviewContext&) = delete;
  PreviewContext& operator=(const PreviewContext&) = delete;

  // The preview once it is on screen, holding at least one card; null after `timeout`.
  CapturePreviewWindow* mapped_preview(std::chrono::milliseconds timeout) {
    CapturePreviewWindow* preview = nullptr;
    // The registry forgets a window it is asked for before it is mapped: let the preview map first.
    QCoreApplication::processEvents();
    (void)test::pump_until(
        [&] {
          preview = dynamic_cast<CapturePreviewWindow*>(context.windows.get(WindowKind::CapturePreview));
          return preview != nullptr && !preview->cards().empty();
        },
        timeout);
    return preview;
  }

  AppContext context;
  bool ok = false;
};

void BM_Thumbnail4kPng(benchmark::State& bench) {
  test::TempDir dir;
  const fs::path png = write_capture(dir.path(), 3840, 2160);
  bench.counters["file_mb"] = static_cast<double>(fs::file_size(png)) / 1e6;
  for (auto _ : bench) {
    const PreviewThumbnail thumbnail = decode_screenshot_thumbnail(png);
    if (thumbnail.image.isNull() || thumbnail.blurred.isNull()) {
      bench.SkipWithError("no thumbnail");
      break;
    }
    benchmark::DoNotOptimize(thumbnail.image.constBits());
  }
}
BENCHMARK(BM_Thumbnail4kPng)->Unit(benchmark::kMillisecond)->MinTime(2);

// The preview's own share of a recording frame: a decoded 1080p frame to its thumbnail, with and without
// the blurred copy.
void BM_RecordingFrameThumbnail1080p(benchmark::State& bench) {
  test::TempDir dir;
  const QImage picture(QString::fromStdString(write_capture(dir.path(), 1920, 1080).string()));
  const QImage bgra = picture.convertToFormat(QImage::Format_ARGB32);
  platform::DecodedVideoFrame frame;
  frame.bgra = std::make_shared<const std::vector<std::uint8_t>>(bgra.constBits(),
                                                                 bgra.constBits() + bgra.sizeInBytes());
  frame.width = 1920, frame.height = 1080;
  const ThumbnailBlur blur = bench.range(0) != 0 ? ThumbnailBlur::Make : ThumbnailBlur::Skip;
  for (auto _ : bench) benchmark::DoNotOptimize(thumbnail_of_frame(frame, blur).image.constBits());
}
BENCHMARK(BM_RecordingFrameThumbnail1080p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// One paint of the preview with four cards at rest, their thumbnails in place, into an image as the
// backing store takes it: what every animation frame and hover change costs. Shaped, and translucent with
// the cards' shadows.
void BM_PaintFourCards(benchmark::State& bench) {
  test::TempDir dir;
  PreviewContext preview_context(dir.path());
  if (!preview_context.ok) {
    bench.SkipWithError("no settings");
    return;
  }
  QImage picture(kPreviewCardWidth, kPreviewCardHeight, QImage::Format_RGB32);
  picture.fill(QColor(0x33, 0x66, 0xcc));
  std::vector<PreviewCard> cards(4);
  for (std::size_t i = 0; i < cards.size(); ++i) {
    cards[i].id = next_preview_card_id();
    cards[i].path = dir.path() / fmt::format("shot-{}.png", i);
    cards[i].created_at = PreviewClock::now() - 10s;
    cards[i].thumbnail = cards[i].blurred_thumbnail = picture;
    cards[i].thumbnail_pending = false;
    cards[i].top = preview_slot_top(i);
  }
  CapturePreviewWindow preview(preview_context.context, std::move(cards),
                               bench.range(0) != 0 ? PreviewBackdrop::Translucent : PreviewBackdrop::Shaped);
  preview.resize(kPreviewWindowWidth, kPreviewWindowHeight);
  QImage target(kPreviewWindowWidth, kPreviewWindowHeight, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : bench) {
    target.fill(Qt::transparent);
    preview.render(&target, QPoint(), QRegion(), QWidget::DrawChildren);
    benchmark::DoNotOptimize(target.constBits());
  }
}
BENCHMARK(BM_PaintFourCards)->ArgName("translucent")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A 20 s 1080p30 H.264 clip with a key frame every 250 frames, as the recorder writes them.
std::optional<fs::path> gop250_clip(const fs::path& dir) {
  const fs::path clip = dir / "clip.mp4";
  std::string error;
  if (!test::run_ffmpeg(
          {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=20", "-c:v", "libx264", "-preset",
           "veryfast", "-g", "250", "-keyint_min", "250", "-pix_fmt", "yuv420p", clip.string()},
          &error))
    return std::nullopt;
  return clip;
}

void BM_RecordingCardPlayback1080p(benchmark::State& bench) {
  test::TempDir dir;
  const auto clip = gop250_clip(dir.path());
  if (!clip) {
    bench.SkipWithError("ffmpeg made no clip");
    return;
  }
  PreviewContext preview_context(dir.path());
  if (!preview_context.ok) {
    bench.SkipWithError("no settings");
    return;
  }
  AppContext& context = preview_context.context;
  show_recording_preview(context, *clip);
  CapturePreviewWindow* preview = preview_context.mapped_preview(30s);
  if (preview == nullptr ||
      !test::pump_until([&] { return !preview->cards().back().thumbnail.isNull(); }, 30s)) {
    bench.SkipWithError("the card shows no frame");
    return;
  }
  double cpu_share = 0, frames_per_second = 0;
  for (auto _ : bench) {
    const double cpu_before = bench::cpu_seconds(::getpid());
    const auto began = std::chrono::steady_clock::now();
    qint64 last_key = preview->cards().back().thumbnail.cacheKey();
    int frames = 0;
    // The frames the card shows, seen as its picture changes. The loop sleeps until an event comes, as
    // the application's does, so that it costs no CPU of its own.
    QTimer end;
    end.setSingleShot(true);
    end.start(10s);
    while (end.isActive()) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
      const qint64 key = preview->cards().back().thumbnail.cacheKey();
      if (key != last_key) ++frames, last_key = key;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    cpu_share = (bench::cpu_seconds(::getpid()) - cpu_before) / wall;
    frames_per_second = frames / wall;
  }
  bench.counters["cpu_percent_of_a_core"] = cpu_share * 100;
  bench.counters["frames_per_second"] = frames_per_second;
}
BENCHMARK(BM_RecordingCardPlayback1080p)->Iterations(1)->Unit(benchmark::kMillisecond);

// FFmpeg alone on the card's work (`ffmpeg_alone.h`): the same clip, a frame every 125 ms at the time
// elapsed, decoded on and cut and scaled to the card's picture in one pass, with nothing of ours around;
// with the codec's full work and with the preview options the card's decoder takes.
void BM_RecordingCardPlaybackFfmpegAlone(benchmark::State& bench) {
  test::TempDir dir;
  const auto clip = gop250_clip(dir.path());
  if (!clip) {
    bench.SkipWithError("ffmpeg made no clip");
    return;
  }
  const QRect crop = thumbnail_crop(1920, 1080);
  bench::PlaybackRun run;
  for (auto _ : bench)
    run = bench::ffmpeg_card_playback(*clip, bench.range(0) != 0, 125ms, 10s, kPreviewCardWidth,
                                      kPreviewCardHeight, crop.x(), crop.y(), crop.width(), crop.height());
  bench.counters["cpu_percent_of_a_core"] = run.cpu_percent_of_a_core;
  bench.counters["frames_per_second"] = run.frames_per_second;
}
BENCHMARK(BM_RecordingCardPlaybackFfmpegAlone)
    ->ArgName("preview_options")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Five captures published at once, as a burst of hotkey presses leaves them: five cards, their thumbnails
// decoded one at a time, from the first card to the fifth thumbnail.
void BM_FiveCaptureBurstThumbnails(benchmark::State& bench) {
  test::TempDir dir;
  std::vector<fs::path> shots;
  const int height = static_cast<int>(bench.range(0));
  const fs::path first = write_capture(dir.path(), height * 16 / 9, height);
  for (int i = 0; i < 5; ++i) {
    shots.push_back(dir.path() / fmt::format("shot-{}.png", i));
    fs::copy_file(first, shots.back());
  }
  PreviewContext preview_context(dir.path());
  if (!preview_context.ok) {
    bench.SkipWithError("no settings");
    return;
  }
  AppContext& context = preview_context.context;
  std::vector<double> all_ms;
  for (auto _ : bench) {
    const auto began = std::chrono::steady_clock::now();
    for (const fs::path& shot : shots) show_capture(context, shot, std::nullopt);
    CapturePreviewWindow* preview = preview_context.mapped_preview(30s);
    const bool done =
        preview != nullptr && test::pump_until(
                                  [&] {
                                    return std::ranges::none_of(preview->cards(), [](const PreviewCard& c) {
                                      return c.shown() && c.thumbnail_pending;
                                    });
                                  },
                                  30s);
    all_ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
    if (!done) {
      bench.SkipWithError("the thumbnails did not come");
      break;
    }
    context.windows.close(WindowKind::CapturePreview);
    (void)test::pump_until([] { return false; }, 300ms);
  }
  bench.counters["five_thumbnails_ms"] = bench::median(all_ms);
}
BENCHMARK(BM_FiveCaptureBurstThumbnails)->Arg(1080)->Arg(2160)->Iterations(5)->Unit(benchmark::kMillisecond);

// The application with the real daemon on a private Xvfb showing the test pattern; whole-screen captures
// asked for by second instances, their cards kept (no auto-dismiss).
struct PreviewDesk {
  PreviewDesk() : x(1920, 1080) {
    if (!x.ok()) return;
    test::SubprocessOptions pattern_options;
    pattern_options.env = x.env();
    pattern.emplace(std::vector<std::string>{KESTROVA_PATTERN_WINDOW}, pattern_options);
    if (!pattern->read_line(60s)) return;
    fs::create_directories(sandbox.root() / "shots");
    fs::create_directories(sandbox.config_dir());
    std::ofstream(sandbox.config_dir() / "config.json")
        << R"({"onboarding":{"completed":true},"storage":{"screenshotsPath":")"
        << (sandbox.root() / "shots").string() << R"("},"preview":{"autoDismiss":false}})";
    options = sandbox.gui_options();
    for (const auto& [name, value] : x.env()) options.env[name] = value;
    options.env["QT_QPA_PLATFORM"] = "xcb";
    app.emplace(std::vector<std::string>{KESTROVA_BINARY}, options);
    ready = test::wait_for_trace(sandbox.app_trace(), "startup", "done", 60s).has_value();
    std::this_thread::sleep_for(2s);  // the daemon's ready and the prewarmed overlay settle
  }
  ~PreviewDesk() {
    if (app) {
      ::kill(app->pid(), SIGTERM);
      (void)app->wait(20s);
    }
    if (pattern) pattern->close_stdin();
  }
  PreviewDesk(const PreviewDesk&) = delete;
  PreviewDesk& operator=(const PreviewDesk&) = delete;

  // Asks for `count` whole-screen captures at once.
  void capture_screens(int count) {
    std::vector<std::unique_ptr<test::Subprocess>> seconds;
    for (int i = 0; i < count; ++i)
      seconds.push_back(std::make_unique<test::Subprocess>(
          std::vector<std::string>{KESTROVA_BINARY, "--intent", "capture-screen"}, options));
    for (auto& second : seconds) (void)second->wait(20s);
  }
  // The trace lines from `from` on, waiting until `count` lines of `kind detail` are among them.
  std::optional<std::vector<test::AppTraceLine>> lines_after(std::size_t from, const std::string& kind,
                                                             const std::string& detail, std::size_t count) {
    for (int i = 0; i < 800; ++i) {
      auto lines = test::read_app_trace(sandbox.app_trace());
      std::vector<test::AppTraceLine> after(
          lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())), lines.end());
      if (static_cast<std::size_t>(std::ranges::count_if(after, [&](const test::AppTraceLine& l) {
            return l.kind == kind && l.detail == detail;
          })) >= count)
        return after;
      std::this_thread::sleep_for(25ms);
    }
    return std::nullopt;
  }
  std::size_t trace_size() { return test::read_app_trace(sandbox.app_trace()).size(); }

  test::XvfbServer x;
  test::GuiSandbox sandbox;
  test::SubprocessOptions options;
  std::optional<test::Subprocess> pattern, app;
  bool ready = false;
};

std::vector<std::chrono::nanoseconds> times_of(const std::vector<test::AppTraceLine>& lines,
                                               const std::string& kind, const std::string& detail) {
  std::vector<std::chrono::nanoseconds> out;
  for (const auto& l : lines)
    if (l.kind == kind && l.detail == detail) out.push_back(l.at);
  return out;
}

void BM_CardPaintedAfterPublish(benchmark::State& bench) {
  PreviewDesk desk;
  if (!desk.ready) {
    bench.SkipWithError("the application did not start");
    return;
  }
  std::vector<double> first_card, later_cards;
  for (auto _ : bench) {
    // The first card maps the window; the later ones go into it, from the fifth on pushing one out.
    for (int i = 0; i < 8; ++i) {
      const std::size_t from = desk.trace_size();
      desk.capture_screens(1);
      const auto lines = desk.lines_after(from, "preview", "card-painted", 1);
      const auto published =
          lines ? times_of(*lines, "capture", "published") : std::vector<std::chrono::nanoseconds>{};
      if (published.empty()) {
        bench.SkipWithError("no card painted after a publish");
        return;
      }
      const auto painted = times_of(*lines, "preview", "card-painted");
      (i == 0 ? first_card : later_cards).push_back(bench::ms(painted.front() - published.front()));
    }
  }
  bench.counters["first_card_ms"] = first_card.front();
  bench.counters["later_card_median_ms"] = bench::median(later_cards);
  bench.counters["later_card_worst_ms"] = *std::ranges::max_element(later_cards);
}
BENCHMARK(BM_CardPaintedAfterPublish)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_IdleCpuWithFourCards(benchmark::State& bench) {
  PreviewDesk desk;
  if (!desk.ready) {
    bench.SkipWithError("the application did not start");
    return;
  }
  for (int i = 0; i < 4; ++i) {
    const std::size_t from = desk.trace_size();
    desk.capture_screens(1);
    if (!desk.lines_after(from, "preview", "thumbnail", 1)) {
      bench.SkipWithError("no thumbnail");
      return;
    }
  }
  std::this_thread::sleep_for(3s);  // entrance animations, the clipboard and the heap trim settle
  long ticks = 0;
  for (auto _ : bench) {
    const long before = bench::cpu_ticks(desk.app->pid());
    std::this_thread::sleep_for(10s);
    ticks = bench::cpu_ticks(desk.app->pid()) - before;
  }
  bench.counters["cpu_ticks_in_10s"] = static_cast<double>(ticks);
  bench.counters["cpu_percent"] =
      static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / 10 * 100;
}
BENCHMARK(BM_IdleCpuWithFourCards)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kestrova

// Its own main: the in-process window needs an application object, torn down after the benchmarks.
int main(int argc, char** argv) {
  auto app = kestrova::test::make_qt_app<QApplication>();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  (void)kestrova::wait_for_background_jobs(std::chrono::seconds(20));
  return 0;
}
