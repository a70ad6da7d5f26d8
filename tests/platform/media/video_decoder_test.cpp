#include "platform/media/video_decoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <thread>

#include "platform/media/media_module.h"
#include "support/media_fixtures.h"

namespace kestrova::platform {
namespace {

constexpr double kFps = 30.0;

std::vector<std::uint8_t> bytes_of(const DecodedVideoFrame& frame) {
  return *frame.bgra;
}

std::unique_ptr<VideoDecoder> open_gop(bool with_sound = false) {
  const auto& path = test::gop_video(with_sound);
  if (path.empty()) return nullptr;
  return open_video_decoder(path);
}

TEST(VideoDecoder, ReportsTheStreamAndWhetherItHasSound) {
  for (const bool sound : {false, true}) {
    SCOPED_TRACE(sound);
    auto decoder = open_gop(sound);
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->info().width, 640u);
    EXPECT_EQ(decoder->info().height, 360u);
    EXPECT_NEAR(decoder->info().frame_rate, kFps, 1e-9);
    EXPECT_NEAR(decoder->info().duration, 4.0, 0.05);
    EXPECT_EQ(decoder->info().has_audio, sound);
  }
}

// Key frames, frames between them (reached by seeking back to a key frame and decoding on through
// B-frames), in an order that jumps both ways: each is ffmpeg's own frame within 2 a channel, opaque.
TEST(VideoDecoder, FramesMatchFfmpegAtKeyAndMidGroupTimes) {
  auto decoder = open_gop();
  ASSERT_TRUE(decoder);
  for (const int index : {0, 45, 60, 1, 119, 31, 75, 59}) {
    SCOPED_TRACE(index);
    const auto frame = decoder->request_frame(index / kFps);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->width, 640u);
    ASSERT_EQ(frame->bgra->size(), 640u * 360 * 4);
    const auto reference = test::ffmpeg_frame(test::gop_video(), index);
    EXPECT_LE(test::max_byte_difference(bytes_of(*frame), reference), 2);
    for (std::size_t i = 3; i < frame->bgra->size(); i += 4) ASSERT_EQ((*frame->bgra)[i], 255);
  }
}

// The other layouts hold the same pictures: RGBA is ffmpeg's BGRA with red and blue swapped; I420 is the
// stream's own yuv420p planes, byte for byte, so an export can hand them on unconverted.
TEST(VideoDecoder, FramesComeInTheLayoutAskedFor) {
  const auto& path = test::gop_video();
  ASSERT_FALSE(path.empty());
  for (const FramePixels pixels : {FramePixels::Rgba, FramePixels::I420}) {
    auto decoder = open_video_decoder_as(path, pixels);
    ASSERT_TRUE(decoder);
    for (const int index : {0, 45, 31}) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(pixels) << " frame " << index);
      const auto frame = decoder->request_frame(index / kFps);
      ASSERT_TRUE(frame);
      EXPECT_EQ(frame->pixels, pixels);
      ASSERT_EQ(frame->bgra->size(), frame_byte_size(pixels, 640, 360));
      if (pixels == FramePixels::I420) {
        EXPECT_EQ(bytes_of(*frame), test::ffmpeg_frame(path, index, "yuv420p"));
        continue;
      }
      std::vector<std::uint8_t> reference = test::ffmpeg_frame(path, index);
      for (std::size_t i = 0; i + 3 < reference.size(); i += 4) std::swap(reference[i], reference[i + 2]);
      EXPECT_LE(test::max_byte_difference(bytes_of(*frame), reference), 2);
    }
  }
}

// The answered frame and the one read after it are kept: the same time, or 10 µs off, costs no read.
// Half a second forward, or anywhere later in the group the decoder is in, is decoded through; a later
// group, or going back, seeks. The fixture has a key frame every 60 frames.
TEST(VideoDecoder, NearbyRequestsReadOnAndFarOnesSeek) {
  auto decoder = open_gop();
  ASSERT_TRUE(decoder);
  const double t = 50 / kFps;
  ASSERT_TRUE(decoder->request_frame(t));
  const auto after_first = decoder->counters();
  for (const double again : {t, t + 10e-6}) {
    SCOPED_TRACE(again);
    ASSERT_TRUE(decoder->request_frame(again));
    EXPECT_EQ(decoder->counters().frames_decoded, after_first.frames_decoded);
    EXPECT_EQ(decoder->counters().seeks, after_first.seeks);
  }
  const struct {
    int index;
    std::uint64_t seeks;  // more than after the first request
  } steps[] = {{62, 0}, {63, 0}, {110, 0}, {5, 1}, {100, 2}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.index);
    const auto frame = decoder->request_frame(step.index / kFps);
    ASSERT_TRUE(frame);
    EXPECT_EQ(decoder->counters().seeks, after_first.seeks + step.seeks);
    EXPECT_LE(test::max_byte_difference(bytes_of(*frame), test::ffmpeg_frame(test::gop_video(), step.index)),
              2);
  }
}

// Frames only passed through on the way to the target are never converted: a seek to the middle of a
// group converts the answer alone, and the frame read after it only once it is asked for.
TEST(VideoDecoder, OnlyTheFramesAnsweredAreConverted) {
  auto decoder = open_gop();
  ASSERT_TRUE(decoder);
  ASSERT_TRUE(decoder->request_frame(100 / kFps));
  EXPECT_GT(decoder->counters().frames_decoded, 30u);
  EXPECT_EQ(decoder->counters().frames_converted, 1u);
  for (const int index : {101, 101, 102}) ASSERT_TRUE(decoder->request_frame(index / kFps));
  EXPECT_EQ(decoder->counters().frames_converted, 3u);
}

// Frame `index` of `video` through ffmpeg's `filter`, as BGRA.
std::vector<std::uint8_t> ffmpeg_filtered_frame(const std::filesystem::path& video, int index,
                                                const std::string& filter) {
  const auto out = test::media_fixture_dir() / ("filtered-" + std::to_string(index) + ".bgra");
  if (!test::run_ffmpeg({"-i", video.string(), "-vf",
                         "select=eq(n\\," + std::to_string(index) + ")," + filter, "-vsync", "passthrough",
                         "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgra", out.string()}))
    return {};
  std::ifstream in(out, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  std::filesystem::remove(out);
  return bytes;
}

double mean_byte_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) sum += std::abs(int{a[i]} - int{b[i]});
  return a.empty() ? 0 : sum / static_cast<double>(a.size());
}

// A view that shows a small part asks the decoder for it: each frame is ffmpeg's crop and bilinear scale
// of the same frame. Odd corners, a part reaching past the picture (clipped to it), a size alone (the
// whole picture scaled), and the preview fidelity, whose skipped deblocking stays close to the exact
// picture even at the end of a group.
TEST(VideoDecoder, FramesComeCutAndScaledAsAsked) {
  const auto& path = test::gop_video();
  ASSERT_FALSE(path.empty());
  const struct {
    const char* name;
    std::optional<FrameRect> crop;
    std::uint32_t width, height;  // asked for; 0 keeps the part's own
    std::uint32_t out_width, out_height;
    DecodeFidelity fidelity;
    std::string filter;
    double mean_bound;
  } cases[] = {
      {"a card's centred part", FrameRect{63, 0, 514, 360}, 200, 140, 200, 140, DecodeFidelity::Exact,
       "crop=514:360:63:0:exact=1,scale=200:140:flags=bilinear", 0.1},
      {"odd corner", FrameRect{101, 51, 301, 203}, 0, 0, 301, 203, DecodeFidelity::Exact,
       "crop=301:203:101:51:exact=1", 0.5},
      {"past the picture", FrameRect{600, 300, 100, 100}, 0, 0, 40, 60, DecodeFidelity::Exact,
       "crop=40:60:600:300:exact=1", 0.1},
      {"size alone", std::nullopt, 320, 180, 320, 180, DecodeFidelity::Exact, "scale=320:180:flags=bilinear",
       0.1},
      {"preview fidelity", FrameRect{63, 0, 514, 360}, 200, 140, 200, 140, DecodeFidelity::Preview,
       "crop=514:360:63:0:exact=1,scale=200:140:flags=bilinear", 1.0},
  };
  for (const auto& c : cases) {
    VideoDecoderOptions options;
    if (c.crop) options.crop = [rect = *c.crop](std::uint32_t, std::uint32_t) { return rect; };
    options.width = c.width;
    options.height = c.height;
    options.fidelity = c.fidelity;
    auto decoder = open_video_decoder_with(path, std::move(options));
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->info().width, 640u);
    for (const int index : {45, 59}) {
      SCOPED_TRACE(testing::Message() << c.name << " frame " << index);
      const auto frame = decoder->request_frame(index / kFps);
      ASSERT_TRUE(frame);
      ASSERT_EQ(frame->width, c.out_width);
      ASSERT_EQ(frame->height, c.out_height);
      const auto reference = ffmpeg_filtered_frame(path, index, c.filter);
      ASSERT_EQ(bytes_of(*frame).size(), reference.size());
      EXPECT_LE(mean_byte_difference(bytes_of(*frame), reference), c.mean_bound);
      for (std::size_t i = 3; i < frame->bgra->size(); i += 4) ASSERT_EQ((*frame->bgra)[i], 255);
    }
  }
}

// Past the end, at the end, and times that are not times: the last frame, or the first.
TEST(VideoDecoder, TimesOutsideTheVideoAreClamped) {
  auto decoder = open_gop();
  ASSERT_TRUE(decoder);
  const auto last = test::ffmpeg_frame(test::gop_video(), 119);
  const auto first = test::ffmpeg_frame(test::gop_video(), 0);
  const struct {
    double time;
    const std::vector<std::uint8_t>* expected;
  } cases[] = {{100.0, &last},
               {decoder->info().duration, &last},
               {std::numeric_limits<double>::infinity(), &last},
               {-5.0, &first},
               {std::nan(""), &first}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    const auto frame = decoder->request_frame(c.time);
    ASSERT_TRUE(frame);
    EXPECT_LE(test::max_byte_difference(bytes_of(*frame), *c.expected), 2);
  }
}

TEST(VideoDecoder, FilesWithoutVideoGiveNoDecoder) {
  const auto dir = test::media_fixture_dir();
  std::ofstream(dir / "empty.mp4");
  std::ofstream(dir / "text.mp4") << "not a video at all\n";
  const auto sound = dir / "sound-only.m4a";
  ASSERT_TRUE(test::run_ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", sound.string()}));
  for (const auto& path : {dir / "missing.mp4", dir / "empty.mp4", dir / "text.mp4", sound}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(open_video_decoder(path));
  }
}

TEST(VideoDecoder, ClearingTheFramesMakesTheSameTimeSeekAgain) {
  auto decoder = open_gop();
  ASSERT_TRUE(decoder);
  ASSERT_TRUE(decoder->request_frame(1.0));
  const auto before = decoder->counters();
  decoder->clear_frames();
  ASSERT_TRUE(decoder->request_frame(1.0));
  EXPECT_EQ(decoder->counters().seeks, before.seeks + 1);
}

// A request whose requester has moved on before the thread reaches it is skipped without a read; the
// thread serves the next one as usual.
TEST(VideoDecoder, AnAbandonedRequestDecodesNothing) {
  auto decoder = open_gop();
  ASSERT_TRUE(decoder);
  ASSERT_TRUE(decoder->request_frame(0.5));
  const auto before = decoder->counters();
  std::optional<CancelSource> view(std::in_place);
  const CancelToken token = view->token();
  view.reset();
  EXPECT_FALSE(decoder->request_frame(3.0, &token));
  ASSERT_TRUE(decoder->request_frame(0.5));  // served after the abandoned one, from the cache
  const auto after = decoder->counters();
  EXPECT_EQ(after.frames_decoded, before.frames_decoded);
  EXPECT_EQ(after.seeks, before.seeks);
  EXPECT_EQ(after.requests_served, before.requests_served + 1);
}

// A seek through a long group stops decoding once its request is abandoned: the decoder is free for the
// next request at once, and that one is still the exact frame.
TEST(VideoDecoder, AnAbandonedSeekStopsDecoding) {
  // One key frame in 30 s: reaching 29 s decodes 870 frames.
  const std::filesystem::path video = test::media_fixture_dir() / "one-group.mp4";
  ASSERT_TRUE(
      test::run_ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30:duration=30", "-pix_fmt",
                        "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", "-g", "900", video.string()}));
  auto decoder = open_video_decoder(video);
  ASSERT_TRUE(decoder);
  CancelSource abandoned;
  const CancelToken token = abandoned.token();
  std::optional<DecodedVideoFrame> late;
  std::thread asker([&] { late = decoder->request_frame(29.0, &token); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (decoder->counters().frames_decoded < 5 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  abandoned.close();
  asker.join();
  EXPECT_FALSE(late);
  const auto frame = decoder->request_frame(1.0);
  ASSERT_TRUE(frame);
  EXPECT_LE(test::max_byte_difference(bytes_of(*frame), test::ffmpeg_frame(video, 30)), 2);
  EXPECT_LT(decoder->counters().frames_decoded, 870u) << "the abandoned seek decoded on to its end";
}

// A stream started at a time warms the decoder there: a request a little later reads on without seeking.
TEST(VideoDecoder, ARequestInsideAWarmStreamDoesNotSeek) {
  auto decoder = open_gop();
  ASSERT_TRUE(decoder);
  CancelSource stream;
  ASSERT_TRUE(decoder->start_stream(1.5, stream.token()));
  const auto frame = decoder->request_frame(1.5 + 0.2);
  ASSERT_TRUE(frame);
  EXPECT_EQ(decoder->counters().seeks, 1u);
  EXPECT_LE(test::max_byte_difference(bytes_of(*frame), test::ffmpeg_frame(test::gop_video(), 51)), 2);
}

// Playback asks for its ticks' times, whole-nanosecond periods that fall a hair before the frames' own
// times, and reads on to the next tick between requests: frame after frame, through a key frame, nothing
// seeks back, and each answer is its tick's frame.
TEST(VideoDecoder, PlaybackTicksReadOnWithoutSeekingBack) {
  auto decoder = open_gop();
  ASSERT_TRUE(decoder);
  const auto period =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(1 / kFps));
  const auto tick = [&](int k) { return std::chrono::duration<double>(period * k).count(); };
  CancelSource read_on;
  for (int k = 40; k < 100; ++k) {
    SCOPED_TRACE(k);
    const auto frame = decoder->request_frame(tick(k));
    ASSERT_TRUE(frame);
    if (k % 20 == 17) {
      EXPECT_LE(test::max_byte_difference(bytes_of(*frame), test::ffmpeg_frame(test::gop_video(), k)), 2);
    }
    ASSERT_TRUE(decoder->start_stream(tick(k + 1), read_on.token()));
  }
  EXPECT_EQ(decoder->counters().seeks, 1u);
  EXPECT_LE(decoder->counters().frames_decoded, 110u);
}

// Stepping frame by frame recycles the two spare buffers once the frames handed out are let go.
TEST(VideoDecoder, SteadySteppingReusesPixelBuffers) {
  auto decoder = open_gop();
  ASSERT_TRUE(decoder);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(decoder->request_frame(i / kFps));
  const auto warm = decoder->counters().buffers_made;
  for (int i = 10; i < 40; ++i) ASSERT_TRUE(decoder->request_frame(i / kFps));
  EXPECT_EQ(decoder->counters().buffers_made, warm);
}

// A caller that holds a queue of frames and lets them go in bursts (the export) gets their buffers back
// for later frames when it asks for as many spares; with the default two, every burst beyond them frees
// buffers that the next frames make again.
TEST(VideoDecoder, BurstsOfHeldFramesReuseTheirBuffersWithEnoughSpares) {
  const auto& path = test::gop_video();
  ASSERT_FALSE(path.empty());
  struct Case {
    std::size_t spares;
    bool remade;
  };
  for (const Case c : {Case{2, true}, Case{6, false}}) {
    SCOPED_TRACE(c.spares);
    VideoDecoderOptions options;
    options.spare_buffers = c.spares;
    auto decoder = open_video_decoder_with(path, options);
    ASSERT_TRUE(decoder);
    int next = 0;
    const auto burst = [&] {
      std::vector<DecodedVideoFrame> held;
      for (int k = 0; k < 5; ++k) {
        auto frame = decoder->request_frame(next++ / kFps);
        ASSERT_TRUE(frame);
        held.push_back(std::move(*frame));
      }
    };
    burst();
    const auto warm = decoder->counters().buffers_made;
    for (int i = 0; i < 4; ++i) burst();
    EXPECT_EQ(decoder->counters().buffers_made > warm, c.remade);
  }
}

// A frame handed out outlives its decoder.
TEST(VideoDecoder, FramesStayValidAfterTheDecoderIsGone) {
  std::optional<DecodedVideoFrame> frame;
  {
    auto decoder = open_gop();
    ASSERT_TRUE(decoder);
    frame = decoder->request_frame(2.0);
    ASSERT_TRUE(frame);
  }
  EXPECT_LE(test::max_byte_difference(bytes_of(*frame), test::ffmpeg_frame(test::gop_video(), 60)), 2);
}

// The pending decoder's wait gives up when its requester's view goes, and can be waited on again.
TEST(VideoDecoder, AWaitForTheStreamCanBeCancelledAndResumed) {
  auto pending = spawn_video_decoder(test::gop_video());
  ASSERT_TRUE(pending);
  std::optional<CancelSource> view(std::in_place);
  const CancelToken token = view->token();
  view.reset();
  auto cancelled = pending->wait(&token);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), DecoderWait::Cancelled);
  auto ready = pending->wait();
  ASSERT_TRUE(ready);
  EXPECT_EQ((*ready)->info().width, 640u);
}

// The application's road: the first use loads the media module, which was not mapped before.
TEST(MediaModule, TheFirstDecodeLoadsTheModule) {
  const auto maps = [] {
    std::ifstream in("/proc/self/maps");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  ASSERT_EQ(maps().find("kestrova-media.so"), std::string::npos);
  const auto functions = media_functions();
  ASSERT_TRUE(functions) << functions.error();
  auto decoder = (*functions)->open_video_decoder(test::gop_video());
  ASSERT_TRUE(decoder);
  EXPECT_TRUE(decoder->request_frame(1.0));
  EXPECT_NE(maps().find("kestrova-media.so"), std::string::npos);
}

}  // namespace
}  // namespace kestrova::platform
