// The preview jobs: a counting decoder shows what is decoded and released, the real decoder and composer
// show the frame ffmpeg decodes.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/video_jobs/preview_session.h"
#include "support/media_fixtures.h"

namespace kestrova {
namespace {

struct DecoderLog {
  std::atomic<int> requests{0};
  std::atomic<int> clears{0};
  std::atomic<bool> fail{false};
  std::vector<std::pair<double, CancelToken>> streams;  // warm-ups, in order
};

// Frames of one grey level, counted; it answers none while its log says so, and waits out a closed token.
class CountingDecoder : public platform::VideoDecoder {
 public:
  explicit CountingDecoder(std::shared_ptr<DecoderLog> log) : log_(std::move(log)) {
    info_ = {.duration = 10, .frame_rate = 30, .width = 64, .height = 36, .has_audio = false};
  }
  const platform::VideoStreamInfo& info() const override { return info_; }
  std::optional<platform::DecodedVideoFrame> request_frame(double, const CancelToken* first,
                                                           const CancelToken* second) override {
    ++log_->requests;
    if ((first && first->closed()) || (second && second->closed()) || log_->fail) return std::nullopt;
    // Opaque grey, as a decoder's BGRA is.
    auto pixels = std::make_shared<std::vector<std::uint8_t>>(64 * 36 * 4, std::uint8_t{128});
    for (std::size_t i = 3; i < pixels->size(); i += 4) (*pixels)[i] = 255;
    return platform::DecodedVideoFrame{pixels, 64, 36};
  }
  bool start_stream(double seconds, CancelToken cancel) override {
    log_->streams.emplace_back(seconds, std::move(cancel));
    return true;
  }
  void clear_frames() override { ++log_->clears; }
  platform::VideoDecoderCounters counters() const override { return {}; }

 private:
  std::shared_ptr<DecoderLog> log_;
  platform::VideoStreamInfo info_;
};

class PreviewSessionTest : public ::testing::Test {
 protected:
  std::shared_ptr<PreviewSession> build(VideoEditorState state) {
    return build_preview_session(
        "/nowhere/clip.mp4", state, std::make_shared<render::RenderCaches>(),
        [log = log_](const std::filesystem::path&) { return std::make_unique<CountingDecoder>(log); });
  }
  FrameResult frame(const std::shared_ptr<PreviewSession>& session, double t, bool cancelled = false) {
    CancelSource source;
    FrameRequest request{.session = session, .cancel = source.token(), .time = t};
    if (cancelled) source.close();
    return render_preview_frame(request);
  }
  std::shared_ptr<DecoderLog> log_ = std::make_shared<DecoderLog>();
};

// A state whose first-frame card is a 1×1 PNG: the card lasts one frame of the export `rate`.
VideoEditorState state_with_card(const char* rate) {
  VideoEditorState state;
  state.first_frame.enabled = true;
  state.first_frame.image_data =
      "data:image/"
      "png;base64,"
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
  state.export_settings.frame_rate = rate;
  return state;
}

TEST_F(PreviewSessionTest, DecodesOnlyWhatItMust) {
  const VideoEditorState state = state_with_card("30");
  auto session = build(state);
  ASSERT_TRUE(session);

  // The card's time needs no decoder.
  FrameResult card = frame(session, 0.01);
  EXPECT_TRUE(card.image);
  EXPECT_EQ(log_->requests, 0);

  // One time twice: one decode.
  EXPECT_TRUE(frame(session, 1.5).image);
  EXPECT_TRUE(frame(session, 1.5).image);
  EXPECT_EQ(log_->requests, 1);

  // A cancelled request: no image, nothing let go.
  EXPECT_FALSE(frame(session, 2.5, /*cancelled=*/true).image);
  EXPECT_EQ(log_->clears, 0);

  // A decoder that fails gives no image (the window keeps the one it shows).
  log_->fail = true;
  EXPECT_FALSE(frame(session, 3.5).image);
}

TEST_F(PreviewSessionTest, ResizedToTheBoundsAndReleasedAtTheEnd) {
  auto session = build({});
  ASSERT_TRUE(session);
  CancelSource source;
  FrameRequest request{.session = session, .cancel = source.token(), .time = 4, .bounds = PixelSize{32, 32}};
  FrameResult small = render_preview_frame(request);
  ASSERT_TRUE(small.image);
  EXPECT_EQ(small.image->width(), 32u);
  EXPECT_EQ(small.image->height(), 18u);
  request.release_all_after = true;
  request.time = 10;
  EXPECT_TRUE(render_preview_frame(request).image);
  EXPECT_EQ(log_->clears, 1);
  EXPECT_FALSE(session->main_frame.buffer);
}

// Resting releases the decoders but keeps the shown time's frame; a hidden preview lets that go too.
TEST_F(PreviewSessionTest, RestingKeepsTheShownFrameHidingDropsIt) {
  auto session = build({});
  ASSERT_TRUE(session);
  EXPECT_TRUE(frame(session, 1.5).image);
  release_preview_decoders(*session);
  EXPECT_EQ(log_->clears, 1);
  EXPECT_TRUE(frame(session, 1.5).image);
  EXPECT_EQ(log_->requests, 1);
  drop_frames_and_release(*session);
  EXPECT_EQ(log_->clears, 2);
  EXPECT_TRUE(frame(session, 1.5).image);
  EXPECT_EQ(log_->requests, 2);
}

// With a camera bubble ahead the camera decodes on from the playhead; moving back, or more than two seconds
// on, drops that warm-up for a new one, and a playhead past the last bubble starts none.
TEST_F(PreviewSessionTest, TheCameraWarmsUpAheadOfItsBubble) {
  VideoEditorState state;
  state.camera_style.visible = true;
  state.camera_segments = {{.id = "c", .start_time = 6, .end_time = 7}};
  auto session = build(state);
  ASSERT_TRUE(session);
  session->camera_path = "/nowhere/camera.mov";

  struct Step {
    double time;
    std::size_t streams;  // warm-ups started so far
    double from;          // the latest one's start
    bool previous_dropped;
  };
  const Step steps[] = {
      {1.0, 1, 1.0, false},  // starts from here
      {2.5, 1, 1.0, false},  // within two seconds: the same one
      {3.5, 2, 3.5, true},   // beyond: a new one
      {3.0, 3, 3.0, true},   // back: a new one
      {8.0, 3, 3.0, true},   // past the last bubble: none
  };
  for (const Step& step : steps) {
    ASSERT_TRUE(frame(session, step.time).image) << step.time;
    ASSERT_EQ(log_->streams.size(), step.streams) << step.time;
    EXPECT_DOUBLE_EQ(log_->streams.back().first, step.from) << step.time;
    if (step.streams > 1) {
      EXPECT_EQ(log_->streams[step.streams - 2].second.closed(), step.previous_dropped) << step.time;
    }
  }
  EXPECT_TRUE(log_->streams.back().second.closed());
}

// A request that names the next time it expects has the screen decoder read on to that time's source
// frame behind it, under the request's own cancel; nothing when there is no frame ahead to read.
TEST_F(PreviewSessionTest, TheNextFrameIsReadOnBehindARequest) {
  VideoEditorState state = state_with_card("10");  // the card lasts 0.1 s
  // Two clips: source 0..2 and 5..10, so output 2.1 (card included) is source 5.0.
  state.segments = {Segment::full(10), Segment::full(10)};
  state.segments[0].original_end = 2;
  state.segments[1].original_start = 5;
  auto session = build(state);
  ASSERT_TRUE(session);

  struct Case {
    double time;
    std::optional<double> next;
    bool release_all_after;
    std::optional<double> read_to;  // source seconds, none: no read-on
  };
  const Case cases[] = {
      {1.0, 1.1, false, 1.0},             // on within the clip
      {2.05, 2.15, false, 5.05},          // across the cut: the next clip's source
      {0.05, 0.08, false, std::nullopt},  // the card: nothing decoded yet
      {1.5, 1.5, false, std::nullopt},    // the same frame: nothing ahead
      {1.5, 1.6, true, std::nullopt},     // resting at the end lets the decoders go instead
  };
  for (const Case& c : cases) {
    log_->streams.clear();
    CancelSource source;
    FrameRequest request{.session = session,
                         .cancel = source.token(),
                         .time = c.time,
                         .release_all_after = c.release_all_after,
                         .next_time = c.next};
    ASSERT_TRUE(render_preview_frame(request).image) << c.time;
    if (!c.read_to) {
      EXPECT_TRUE(log_->streams.empty()) << c.time;
      continue;
    }
    ASSERT_EQ(log_->streams.size(), 1u) << c.time;
    EXPECT_NEAR(log_->streams[0].first, *c.read_to, 1e-9) << c.time;
    EXPECT_FALSE(log_->streams[0].second.closed());
    source.close();
    EXPECT_TRUE(log_->streams[0].second.closed()) << "a cancelled request's read-on is dropped";
  }
}

TEST(PreviewSessionRealDecoder, FrameMatchesFfmpeg) {
  const std::filesystem::path video = test::gop_video();
  VideoEditorState state;  // wallpaper off, no padding: the frame is the video
  auto session =
      build_preview_session(video, state, std::make_shared<render::RenderCaches>(), media_video_opener());
  ASSERT_TRUE(session) << "the media module could not open " << video;
  EXPECT_EQ(session->output_size, (PixelSize{640, 360}));
  CancelSource source;
  FrameResult result = render_preview_frame({.session = session, .cancel = source.token(), .time = 2.0});
  ASSERT_TRUE(result.image);
  ASSERT_EQ(result.image->width(), 640u);
  const std::vector<std::uint8_t> expected = test::ffmpeg_frame(video, 60);  // BGRA
  ASSERT_EQ(expected.size(), result.image->byte_size());
  const std::uint8_t* pixels = result.image->data();  // opaque: premultiplied reads as straight
  double squared = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < expected.size(); i += 4) {
    for (int c = 0; c < 3; ++c) {
      const double d = double(expected[i + 2 - c]) - double(pixels[i + c]);
      squared += d * d;
      ++count;
    }
  }
  const double mse = squared / static_cast<double>(count);
  const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
  EXPECT_GE(psnr, 40.0);
}

}  // namespace
}  // namespace kestrova
