// The export job against real files: projects made by ffmpeg, exported through the media module, and the
// results read back with ffprobe and gifsicle.

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/render/images.h"
#include "app/video_jobs/export_frames.h"
#include "app/video_jobs/export_job.h"
#include "app/video_jobs/export_run.h"
#include "platform/media/bgra_to_i420.h"
#include "platform/media/decoded_video_frame.h"
#include "support/media_fixtures.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

// Runs a command and returns what it printed, allowing up to a minute for the reading and another
// for the exit. The exit status is dropped, so a tool that fails is noticed only when its text
// does not match what the caller expects.
std::string output_of(std::vector<std::string> argv) {
  test::Subprocess child(std::move(argv));
  // Reading comes before waiting: a child that still has output to hand over cannot finish until
  // somebody takes it.
  std::string out = child.read_rest(std::chrono::seconds(60));
  (void)child.wait(std::chrono::seconds(60));
  return out;
}

// Binary mode keeps the bytes untranslated, so two results compare byte for byte. A file that
// cannot be opened gives an empty string.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A project folder whose screen video is 2 s of 320 × 180 at 30 fps, with a tone as its own sound.
std::filesystem::path make_project(const std::filesystem::path& parent, bool with_sound = true) {
  const std::filesystem::path project = parent / "Demo.kestrova";
  std::filesystem::create_directories(project);
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=2"};
  if (with_sound) {
    // The tone is a second input. With no explicit mapping, ffmpeg takes the video from the first
    // input and the sound from this one, and the codec options after the last input apply to the
    // output.
    args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "aac"});
  }
  args.insert(args.end(), {"-c:v", "libx264", "-pix_fmt", "yuv420p", (project / "recording.mov").string()});
  std::string error;
  // A fatal assertion cannot be used in a function that returns a value, so a failed ffmpeg run is
  // recorded here and the path is still returned.
  EXPECT_TRUE(test::run_ffmpeg(args, &error)) << error;
  return project;
}

// The export keeps the source's own size and its rate of 30 fps and has no wallpaper, so a test
// starts from a frame-for-frame export and switches on only what it is about.
VideoEditorState plain_state(std::string format = "mp4") {
  VideoEditorState state;
  state.export_settings.format = std::move(format);
  state.export_settings.resolution = "original";
  state.export_settings.frame_rate = "30";
  state.wallpaper.enabled = false;
  return state;
}

// What one export left behind: its path or its error text, whether the error was a cancel, and the
// progress values in the order they were reported.
struct ExportRunLog {
  std::expected<std::filesystem::path, std::string> result;  // a stop as the user reads it
  bool cancelled = false;
  std::vector<float> progress;
};

// Runs one export to its end and turns the outcome into plain values. `cancel_when` is asked with
// the progress reported so far, so a test can stop the job after a given number of reports; left
// empty, the export is never cancelled.
ExportRunLog run_export(VideoEditorState state, const std::filesystem::path& project,
                        const std::filesystem::path& out,
                        std::function<bool(const std::vector<float>&)> cancel_when = {}) {
  ExportRunLog run;
  // Both callbacks refer to locals of this function, so they are valid only while the export call
  // below runs. The check on `cancel_when` is needed because calling an empty std::function
  // throws.
  ExportCallbacks callbacks{.progress = [&](float f) { run.progress.push_back(f); },
                            .should_cancel = [&] { return cancel_when && cancel_when(run.progress); }};
  auto exported =
      export_video({.state = std::move(state), .project_path = project, .output_path = out}, true, callbacks);
  if (exported) {
    run.result = std::move(*exported);
  } else {
    // The flag is read from the error itself, before the error is reduced to its text, so tests
    // need not tell a cancel by its wording.
    run.cancelled = exported.error().is_cancelled();
    run.result = std::unexpected(export_stop_text(exported.error()));
  }
  return run;
}

TEST(VideoExport, Mp4CarriesVideoAndSoundWithEveryFrame) {
  test::TempDir dir;
  const auto project = make_project(dir.path());
  const auto out = dir.path() / "clip.mp4";
  ExportRunLog run = run_export(plain_state(), project, out);
  ASSERT_TRUE(run.result) << run.result.error();
  EXPECT_EQ(*run.result, out);
  const std::string streams = output_of({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                         "stream=codec_name", "-of", "csv=p=0", out.string()});
  EXPECT_NE(streams.find("h264"), std::string::npos) << streams;
  EXPECT_NE(streams.find("aac"), std::string::npos) << streams;
  const std::string frames =
      output_of({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                 "-show_entries", "stream=nb_read_frames,width,height", "-of", "csv=p=0", out.string()});
  // ffprobe prints the fields in its own order, not in the order asked for: width, height, then
  // the counted frames. 2 s at 30 fps make 60.
  EXPECT_EQ(frames, "320,180,60\n");
  ASSERT_FALSE(run.progress.empty());
  EXPECT_FLOAT_EQ(run.progress.back(), 1.0f);
  // Progress may repeat a value but must not go back.
  EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()));
  // Nothing of the staging is left beside the file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

// The lowest per-frame PSNR of `video` against the source's frames from `first_frame` on, paired by their
// order (the export's frame times are whole ticks of 100 ns, a tick short of the source's thirds).
double lowest_psnr(const std::filesystem::path& video, const std::filesystem::path& source, int first_frame,
                   int frames) {
  // Both inputs get new timestamps of frame number / 30 s, which is what pairs them by order. The
  // end of the trim is exclusive: first frame 15 with 30 frames keeps source frames 15 to 44. The
  // log level must stay at info, since the filter writes its summary there.
  test::Subprocess child(
      {"/usr/bin/ffmpeg", "-nostdin", "-v", "info", "-i", video.string(), "-i", source.string(), "-lavfi",
       "[0:v]setpts=N/(30*TB)[v];[1:v]trim=start_frame=" + std::to_string(first_frame) +
           ":end_frame=" + std::to_string(first_frame + frames) + ",setpts=N/(30*TB)[r];[v][r]psnr",
       "-f", "null", "-"});
  (void)child.read_rest(std::chrono::seconds(60));
  (void)child.wait(std::chrono::seconds(60));
  // The summary is logged when the filter finishes, so the text is taken only after the child has
  // ended.
  const std::string text = child.stderr_text();
  const auto at = text.find(" min:");
  // Without a summary the result is 0, which is below every floor the test below asks for.
  if (at == std::string::npos) return 0;
  // The 5 skips the space and "min:". The number ends at the next character that cannot belong to
  // it, and "inf", printed for identical frames, reads as infinity and passes the floor.
  return std::stod(text.substr(at + 5));
}

// Each exported frame is the source frame of its time, whether the frames pass straight through (nothing
// to compose) or through the composer (a zoom of level 1 composes the picture unchanged): a frame early
// or late differs by far more than the encoder's loss.
TEST(VideoExport, FramesMatchTheSourceFrameForFrame) {
  test::TempDir dir;
  const auto project = make_project(dir.path(), false);
  Segment middle = Segment::full(2);
  // At 30 fps, 0.5 s to 1.5 s are the source frames 15 to 44, which gives the first frame 15 and
  // the count 30 in the trimmed cases.
  middle.original_start = 0.5;
  middle.original_end = 1.5;
  ZoomSegment unzoomed;
  unzoomed.id = "zoom";
  unzoomed.end_time = 2;
  unzoomed.zoom_level = 1;
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    std::vector<ZoomSegment> zooms;
    int first_frame, frames;
    double floor;  // dB
  };
  // The composed cases have a floor 10 dB lower than those passed through.
  const std::vector<Case> cases = {
      {"passed through", {}, {}, 0, 60, 50},
      {"passed through, trimmed", {middle}, {}, 15, 30, 50},
      {"composed", {}, {unzoomed}, 0, 60, 40},
      {"composed, trimmed", {middle}, {unzoomed}, 15, 30, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VideoEditorState state = plain_state();
    state.segments = c.segments;
    state.zoom_segments = c.zooms;
    // The four cases write to the same name, so each export after the first also replaces an
    // existing file.
    const auto out = dir.path() / "exact.mp4";
    ExportRunLog run = run_export(state, project, out);
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_EQ(output_of({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                         "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", out.string()}),
              std::to_string(c.frames) + "\n");
    const double psnr = lowest_psnr(out, project / "recording.mov", c.first_frame, c.frames);
    EXPECT_GE(psnr, c.floor);
    // One frame late reads as another picture.
    EXPECT_LT(lowest_psnr(out, project / "recording.mov", c.first_frame + 1, c.frames - 1), 30);
  }
}

TEST(VideoExport, MutedSourcesAndNamesWithoutExtension) {
  test::TempDir dir;
  const auto project = make_project(dir.path());
  VideoEditorState state = plain_state();
  state.audio_style.system_audio_enabled = false;
  const auto out = dir.path() / "clip";  // no extension: still an MP4
  ExportRunLog run = run_export(state, project, out);
  ASSERT_TRUE(run.result) << run.result.error();
  // The whole output is compared, so a sound stream of any codec would add a line and fail the
  // test. A muted source leaves no stream, not a silent one.
  EXPECT_EQ(output_of({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of",
                       "csv=p=0", out.string()}),
            "h264\n");
  // ffprobe names the format from the file's contents, and it prints a list of related names for
  // this family, so the test searches for "mp4" instead of comparing.
  EXPECT_NE(output_of({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "format=format_name", "-of",
                       "csv=p=0", out.string()})
                .find("mp4"),
            std::string::npos);
}

// Every failure and a cancel leave the file that was at the target byte for byte.
TEST(VideoExport, FailuresKeepTheOldFile) {
  test::TempDir dir;
  const auto project = make_project(dir.path(), false);
  VideoEditorState empty = plain_state();
  // A clip played infinitely fast lasts nothing.
  Segment instant = Segment::full(2);
  // The clip still spans 2 s of the source, but 2 s divided by an infinite speed is 0 s of output.
  instant.speed = std::numeric_limits<double>::infinity();
  empty.segments = {instant};
  // A zoom of level 1 sends every frame through the composer's threads.
  VideoEditorState composed = plain_state();
  ZoomSegment unzoomed;
  unzoomed.id = "zoom";
  unzoomed.end_time = 2;
  unzoomed.zoom_level = 1;
  composed.zoom_segments = {unzoomed};
  struct Case {
    const char* name;
    VideoEditorState state;
    std::filesystem::path project;
    bool cancel;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"missing recording", plain_state(), dir.path() / "none.kestrova", false,
       "the recording could not be decoded"},
      {"empty timeline", empty, project, false, "the timeline is empty"},
      {"cancel mp4", plain_state(), project, true, "the export was cancelled"},
      {"cancel composed mp4", composed, project, true, "the export was cancelled"},
      {"cancel gif", plain_state("gif"), project, true, "the export was cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The extension follows the format, so the file written next sits exactly at the path the
    // export is asked to write.
    const auto out =
        dir.path() / (std::string("old.") + (c.state.export_settings.format == "gif" ? "gif" : "mp4"));
    { std::ofstream(out, std::ios::binary) << "the user's earlier export"; }
    // Waiting for five progress reports puts the cancel in the middle of a running export. The
    // cases that fail by themselves never ask for one.
    ExportRunLog run = run_export(c.state, c.project, out, [&](const std::vector<float>& progress) {
      return c.cancel && progress.size() >= 5;
    });
    ASSERT_FALSE(run.result);
    EXPECT_EQ(run.result.error(), c.error);
    // A failure must not pass for a cancel, nor a cancel for a failure.
    EXPECT_EQ(run.cancelled, c.cancel);
    EXPECT_EQ(file_bytes(out), "the user's earlier export");
    // Looks for leftover staging entries directly in the target's folder; subfolders are not
    // searched.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      EXPECT_EQ(entry.path().filename().string().find(".kestrova-export-"), std::string::npos);
    }
  }
}

TEST(VideoExport, FirstFrameCardAddsOneFrameAndDelaysTheSound) {
  test::TempDir dir;
  const auto project = make_project(dir.path());
  VideoEditorState state = plain_state();
  state.first_frame.enabled = true;
  state.first_frame.image_data =
      "data:image/png;base64,"
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
  const auto out = dir.path() / "card.mp4";
  ExportRunLog run = run_export(state, project, out);
  ASSERT_TRUE(run.result) << run.result.error();
  // The 60 frames of the recording and one for the card.
  EXPECT_EQ(output_of({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                       "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", out.string()}),
            "61\n");
  // The sound's first sample plays one frame in: the stream starts with the AAC encoder's 1024 priming
  // samples before it.
  const std::string start = output_of({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "a:0",
                                       "-show_entries", "stream=start_time", "-of", "csv=p=0", out.string()});
  // 1024 samples at 48 kHz last about 0.0213 s and one frame 0.0333 s, so the stream should start
  // near 0.012 s, within 2 ms.
  EXPECT_NEAR(std::stod(start) + 1024.0 / 48000, 1.0 / 30, 0.002) << start;
}

TEST(VideoExport, GifLoopsWithItsOwnTablesAndSteppedDelays) {
  test::TempDir dir;
  const auto project = make_project(dir.path(), false);
  // GIF delays are whole hundredths of a second, so the frame times are rounded and the delays are
  // their differences. At 30 fps the times 3.33, 6.67 and 10 become 3, 7 and 10, giving 3, 4, 3;
  // at 60 fps 1.67, 3.33 and 5 become 2, 3 and 5, giving 2, 1, 2.
  for (const auto& [fps, delays] : std::vector<std::pair<std::string, std::string>>{
           {"30", "delay 0.03s delay 0.04s delay 0.03s"}, {"60", "delay 0.02s delay 0.01s delay 0.02s"}}) {
    SCOPED_TRACE(fps);
    VideoEditorState state = plain_state("gif");
    state.export_settings.frame_rate = fps;
    const auto out = dir.path() / ("clip-" + fps + ".gif");
    ExportRunLog run = run_export(state, project, out);
    ASSERT_TRUE(run.result) << run.result.error();
    EXPECT_FLOAT_EQ(run.progress.back(), 1.0f);
    // The last report but one is 0.95, so the bar reaches 1 in a single final step.
    EXPECT_FLOAT_EQ(run.progress[run.progress.size() - 2], 0.95f);
    const std::string info = output_of({"/usr/bin/gifsicle", "--info", out.string()});
    // Two seconds of video: 60 images at 30 fps, 120 at 60 fps.
    const int images = std::stoi(fps) * 2;
    EXPECT_NE(info.find(std::to_string(images) + " images"), std::string::npos) << info.substr(0, 400);
    EXPECT_NE(info.find("loop forever"), std::string::npos);
    EXPECT_EQ(info.find("transparent"), std::string::npos);
    EXPECT_EQ(info.find("global color table"), std::string::npos);
    // Every image: local table, background disposal; the delays in the Part's steps.
    std::istringstream lines(info);
    std::string line, seen;
    int local_tables = 0, disposals = 0;
    while (std::getline(lines, line)) {
      if (line.find("local color table [") != std::string::npos) ++local_tables;
      if (line.find("disposal background") != std::string::npos) ++disposals;
      // Only the first three delays are collected: each is 11 characters long, and with two spaces
      // between them they reach the 35 characters of the expected text, which ends the collecting.
      if (const auto at = line.find("delay "); at != std::string::npos && seen.size() < delays.size()) {
        if (!seen.empty()) seen += " ";
        // Copies from "delay" up to and including the "s" of the unit; the search for it starts
        // after the 6 characters of "delay ".
        seen += line.substr(at, line.find('s', at + 6) - at + 1);
      }
    }
    EXPECT_EQ(local_tables, images);
    EXPECT_EQ(disposals, images);
    EXPECT_EQ(seen, delays);
    // ImageMagick prints one line per image, so a single "False" would mean an image with pixels
    // that are not opaque.
    const std::string opaque = output_of({"/usr/bin/identify", "-format", "%[opaque]\n", out.string()});
    EXPECT_EQ(opaque.find("False"), std::string::npos);
  }
}

// The composing threads convert premultiplied frames for the writers directly; the bytes must be those of
// the frame made straight first, wherever the pixels that are not opaque lie (the row pairs the I420
// conversion reads opaque pixels in place from, and the rows the GIF's copy skips).
TEST(VideoExport, ComposedFramesConvertAsTheirStraightFrame) {
  // Both sides are even, so every chroma sample covers a full block of 2 × 2 pixels, and the six
  // rows make three row pairs.
  constexpr std::uint32_t kWidth = 70, kHeight = 6;  // wider than a vector, with a tail
  struct Case {
    const char* name;
    std::function<std::uint8_t(std::uint32_t x, std::uint32_t y)> alpha;
  };
  const std::vector<Case> cases = {
      {"opaque", [](std::uint32_t, std::uint32_t) { return std::uint8_t{255}; }},
      {"one pixel in the tail of the last pair",
       [](std::uint32_t x, std::uint32_t y) { return std::uint8_t(x == 69 && y == 5 ? 128 : 255); }},
      {"transparent corners",
       [](std::uint32_t x, std::uint32_t y) { return std::uint8_t((x < 3 || x > 66) && y == 0 ? 0 : 255); }},
      {"every alpha", [](std::uint32_t x, std::uint32_t y) { return std::uint8_t((x * 37 + y * 11) % 256); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto frame = render::Pixmap::create(kWidth, kHeight);
    ASSERT_TRUE(frame);
    for (std::uint32_t y = 0; y < kHeight; ++y) {
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        std::uint8_t* p = frame->row(y) + 4 * x;
        const unsigned a = c.alpha(x, y);
        // The remainder by alpha + 1 keeps each colour at or below its alpha, as premultiplied
        // pixels require. For the pixel of alpha 128 at (69, 5), k = 1 gives 598 % 129 = 82; alpha
        // 0 always gives 0.
        for (unsigned k = 0; k < 3; ++k)
          p[k] = static_cast<std::uint8_t>((x * 7 + y * 13 + k * 50) % (a + 1));
        p[3] = static_cast<std::uint8_t>(a);
      }
    }
    render::RgbaImage straight = render::pixmap_to_rgba(*frame);

    std::vector<std::uint8_t> expected(
        platform::frame_byte_size(platform::FramePixels::I420, kWidth, kHeight));
    // The three planes lie one after another in the buffer: 70 × 6 = 420 bytes of luma, then two
    // chroma planes of 35 × 3 = 105 bytes, starting at 420 and 525.
    const std::size_t chroma = kWidth / 2;
    std::uint8_t* y = expected.data();
    platform::convert_rgba_to_i420(
        straight.pixels.data(), kWidth * 4, kWidth, kHeight,
        {y, kWidth, y + kWidth * kHeight, chroma, y + kWidth * kHeight + chroma * (kHeight / 2), chroma});
    std::vector<std::uint8_t> i420(3, 0);  // a buffer of another size, reused
    composed_frame_to_i420(*frame, i420);
    // Comparing vectors compares their sizes too, so the 3-byte buffer must have been resized to
    // the frame.
    EXPECT_EQ(i420, expected);

    // The GIF copy is expected to keep the straight colours and only set alpha to 255, with no
    // blending against a background. This changes `straight`, so it has to come after the I420
    // reference has been made from it.
    for (std::size_t k = 3; k < straight.pixels.size(); k += 4) straight.pixels[k] = 255;
    std::vector<std::uint8_t> rgba;
    composed_frame_to_opaque_rgba(*frame, rgba);
    EXPECT_EQ(rgba, straight.pixels);
  }
}

TEST(VideoExport, ProgressCountsThousandths) {
  struct Case {
    float fraction;
    std::uint32_t count;
  };
  // The count is cut, not rounded: 456.7 becomes 456. Negative values and NaN give 0, and a
  // product too large for 32 bits gives the largest count instead of wrapping.
  for (const Case c : {Case{0.4567f, 456}, Case{1.0f, 1000}, Case{-0.5f, 0}, Case{1e12f, 4294967295u},
                       Case{std::nanf(""), 0}}) {
    EXPECT_EQ(export_progress_count(c.fraction), c.count) << c.fraction;
  }
}

TEST(ExportRun, TickerEasesTheBarAndTheEstimate) {
  // The view is carried through all the ticks below, so each check depends on the ones before it.
  ExportProgressView view{.fraction = 0, .display_fraction = 0.2f, .remaining = std::nullopt};
  export_progress_tick(view, 500, 1.0);
  EXPECT_FLOAT_EQ(view.fraction, 0.5f);
  // The shown bar covers only part of the way to the real fraction in one tick: 0.085 of the gap
  // of 0.3.
  EXPECT_NEAR(view.display_fraction, 0.285, 0.001);
  // Close enough snaps.
  view.display_fraction = 0.4995f;
  // The gap is 0.0005 here, and the bar lands on the target instead of creeping towards it.
  export_progress_tick(view, 500, 1.0);
  EXPECT_FLOAT_EQ(view.display_fraction, 0.5f);
  // No estimate up to 5 %, nor without a start; 10 % after 6 s is 54 s, then eased.
  export_progress_tick(view, 50, 6.0);
  EXPECT_FALSE(view.remaining);
  export_progress_tick(view, 100, std::nullopt);
  EXPECT_FALSE(view.remaining);
  // 6 s for 10 % leave 6 × 0.9 / 0.1 = 54 s. There is no earlier estimate to ease from, so the
  // value is taken whole.
  export_progress_tick(view, 100, 6.0);
  ASSERT_TRUE(view.remaining);
  EXPECT_NEAR(*view.remaining, 54, 1e-3);
  // 6 × 0.8 / 0.2 = 24 s. The estimate moves a tenth of the way there, from 54 to 51 s.
  export_progress_tick(view, 200, 6.0);  // raw 24 s
  EXPECT_NEAR(*view.remaining, 54 + (24 - 54) * 0.1, 1e-3);
}

TEST(ExportRun, DurationTextsAndChosenPaths) {
  // Seconds are rounded before they are split into minutes, so 59.6 reads "1m 0s" and not "60s". A
  // negative time reads as zero.
  for (const auto& [seconds, text] : std::vector<std::pair<double, std::string>>{
           {5, "5s"}, {59.4, "59s"}, {59.6, "1m 0s"}, {125, "2m 5s"}, {-3, "0s"}}) {
    EXPECT_EQ(export_duration_text(seconds), text) << seconds;
  }
  // A GIF export always ends in a lower-case ".gif", whether the extension was missing or spelled
  // in capitals.
  EXPECT_EQ(export_output_path("/r/clip.GIF", true), "/r/clip.gif");
  EXPECT_EQ(export_output_path("/r/clip", true), "/r/clip.gif");
  EXPECT_EQ(export_output_path("/r/clip.gif", true), "/r/clip.gif");
  // For other exports the chosen path is kept as it is, even without an extension.
  EXPECT_EQ(export_output_path("/r/clip", false), "/r/clip");
  EXPECT_EQ(export_output_path("/r/clip.mov", false), "/r/clip.mov");
}

}  // namespace
}  // namespace kestrova
