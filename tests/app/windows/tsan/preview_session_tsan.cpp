// The video editor's preview session driven from several threads at once, as the window drives it, under
// ThreadSanitizer: frames asked by background jobs while the UI side edits the session, replaces and
// cancels requests and lets the decoders go; a camera warm-up ended while its decoder reads. The recording
// and its camera video are small ones made by ffmpeg; decoding and composing are the real ones.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/video_jobs/preview_session.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

constexpr PixelSize kRecordingSize{320, 180};
constexpr double kFrame = 1.0 / 30;

// A project folder holding a 2 s recording and a camera video beside it.
struct Project {
  test::TempDir dir;
  std::filesystem::path folder = dir.path() / "clip.kestrova";
  bool made = false;

  Project() {
    std::error_code error;
    made = std::filesystem::create_directory(folder, error) &&
           encode("testsrc=size=320x180:rate=30:duration=2", folder / "recording.mov") &&
           encode("testsrc2=size=160x120:rate=30:duration=2", folder / "camera.mov");
  }
  static bool encode(const std::string& source, const std::filesystem::path& out) {
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i " + source +
                                " -c:v libx264 -preset ultrafast -g 10 -bf 2 -pix_fmt yuv420p " +
                                out.string();
    return std::system(command.c_str()) == 0;
  }
};

// The camera bubble over [start, 2) s of the video.
VideoEditorState camera_state(double start) {
  VideoEditorState state;
  state.camera_style.visible = true;
  state.camera_segments = {{.id = "camera", .start_time = start, .end_time = 2}};
  return state;
}

std::shared_ptr<PreviewSession> open_session(const Project& project, const VideoEditorState& state) {
  return build_preview_session(
      project.folder, state, std::make_shared<render::RenderCaches>(),
      [](const std::filesystem::path& path) { return platform::open_video_decoder(path); });
}

// The window's cache release: it waits for the session's lock on a job's thread.
void release_as_the_window_does(PreviewSession& session, bool everything) {
  std::lock_guard guard(session.lock);
  if (everything) {
    drop_frames_and_release(session);
  } else {
    release_preview_decoders(session);
  }
}

FrameResult frame_at(const std::shared_ptr<PreviewSession>& session, double time,
                     std::optional<PixelSize> bounds = std::nullopt) {
  CancelSource source;
  return render_preview_frame({.session = session, .cancel = source.token(), .time = time, .bounds = bounds});
}

// A request whose wait for the camera's frame is over before it starts.
FrameResult frame_with_camera_cancelled(const std::shared_ptr<PreviewSession>& session, double time) {
  CancelSource request, camera;
  camera.close();
  return render_preview_frame(
      {.session = session, .cancel = request.token(), .camera_cancel = camera.token(), .time = time});
}

struct Bounds {
  std::optional<PixelSize> asked;
  PixelSize fitted;
};
// The window's fast and still sizes: smaller than the recording, none, larger (never enlarged).
const Bounds kBounds[] = {
    {PixelSize{160, 160}, {160, 90}},
    {std::nullopt, kRecordingSize},
    {PixelSize{640, 640}, kRecordingSize},
};

// A request that may have been cancelled by then has no image or one of the fitted size.
void expect_fitted(const FrameResult& result, const Bounds& bounds) {
  if (!result.image) return;
  EXPECT_EQ(result.image->width(), bounds.fitted.width);
  EXPECT_EQ(result.image->height(), bounds.fitted.height);
}

// Scrubbing and playback with read-on: several jobs ask for frames at once, each newer request closing the
// one it replaces, while the UI side commits edits (camera shown and hidden, clips trimmed, a zoom), ends
// playback's read-on and lets the decoders go between frames.
TEST(PreviewSessionThreads, FramesFromSeveralJobsWhileTheUiEditsAndReplacesRequests) {
  Project project;
  ASSERT_TRUE(project.made);
  auto session = open_session(project, camera_state(1));
  ASSERT_TRUE(session);
  ASSERT_EQ(session->output_size, kRecordingSize);

  std::mutex window_lock;  // the UI thread's own state below, shared with the jobs here
  std::optional<CancelSource> latest_request;
  std::optional<CancelSource> read_on(std::in_place);

  auto job = [&](int worker) {
    for (int i = 0; i < 12; ++i) {
      const Bounds& bounds = kBounds[(i + worker) % 3];
      const bool at_end = i % 7 == 3;
      const double t = at_end ? 2.0 : std::fmod((i * 7 + worker * 11) * kFrame, 2.0);
      CancelSource mine;
      FrameRequest request{.session = session,
                           .cancel = mine.token(),
                           .time = t,
                           .bounds = bounds.asked,
                           .release_all_after = at_end};
      if (!at_end) request.next_time = t + kFrame;
      {
        std::lock_guard guard(window_lock);
        if (read_on && i % 2 == 0) request.read_on_cancel = read_on->token();
      }
      if (i % 5 == 0) {
        // Replaced before its job ran.
        mine.close();
        EXPECT_FALSE(render_preview_frame(request).image) << t;
        continue;
      }
      {
        std::lock_guard guard(window_lock);
        latest_request = std::move(mine);  // closes the request it replaces, maybe mid-decode
      }
      expect_fitted(render_preview_frame(request), bounds);
    }
  };
  std::vector<std::jthread> jobs;
  for (int worker = 0; worker < 3; ++worker) jobs.emplace_back(job, worker);

  for (int edit = 0; edit < 16; ++edit) {
    VideoEditorState state = camera_state(edit % 3 == 0 ? 0.5 : 1.0);
    state.camera_style.visible = edit % 4 != 1;
    state.segments = {Segment::full(2)};
    state.segments[0].original_start = (edit % 5) * 0.1;
    if (edit % 2 == 0) {
      ZoomSegment zoom;
      zoom.start_time = 0.5;
      zoom.end_time = 1.5;
      state.zoom_segments = {zoom};
    }
    EXPECT_EQ(update_preview_session(*session, state), kRecordingSize);
    if (edit % 3 == 2) release_as_the_window_does(*session, edit % 6 == 5);
    {
      std::lock_guard guard(window_lock);
      if (edit % 4 == 3) {
        read_on.reset();  // playback stopped
      } else if (!read_on) {
        read_on.emplace();
      }
    }
    std::this_thread::yield();
  }
  jobs.clear();

  EXPECT_EQ(update_preview_session(*session, camera_state(1)), kRecordingSize);
  const FrameResult settled = frame_at(session, 1.5, kBounds[0].asked);
  ASSERT_TRUE(settled.image);
  expect_fitted(settled, kBounds[0]);
}

// Resting and hiding let the decoders go from one thread while jobs on others decode and compose at
// scattered times (seeks both ways); the last hold of the session goes with a job's thread, as the
// window's jobs drop theirs.
TEST(PreviewSessionThreads, DecodersLetGoWhileFramesAreInFlight) {
  Project project;
  ASSERT_TRUE(project.made);
  auto session = open_session(project, camera_state(1));
  ASSERT_TRUE(session);

  std::atomic<bool> running{true};
  std::vector<std::jthread> jobs;
  for (int worker = 0; worker < 3; ++worker) {
    jobs.emplace_back([&, worker, session] {
      for (int i = 0; i < 10; ++i) {
        const double t = std::fmod((i * 17 + worker * 23) * kFrame, 2.0);
        // Asked with an open token, of a decoder that stays: each one lands.
        const FrameResult result = frame_at(session, t, kBounds[0].asked);
        EXPECT_TRUE(result.image) << t;
        expect_fitted(result, kBounds[0]);
      }
    });
  }
  std::jthread releaser([&] {
    for (int i = 0; running; ++i) {
      release_as_the_window_does(*session, i % 2 == 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // releases at a window's pace
    }
  });
  jobs.clear();
  running = false;
  releaser.join();

  release_as_the_window_does(*session, true);
  EXPECT_FALSE(session->main_frame.buffer);
  EXPECT_FALSE(session->camera_frame.buffer);
  // A job holds the session last and lets it go, with a frame of its decoder still kept.
  std::vector<std::uint8_t> pixels;
  std::jthread last([held = std::move(session), &pixels]() mutable {
    const FrameResult result = frame_at(held, 1.2);
    if (result.image) pixels.assign(result.image->data(), result.image->data() + result.image->byte_size());
    held.reset();
  });
  last.join();
  EXPECT_EQ(pixels.size(), std::size_t{kRecordingSize.width} * kRecordingSize.height * 4);
}

// A bubble ahead has the camera decoding on from the playhead; that warm-up is ended while it reads, by a
// release, by the playhead going back, and by hiding the camera, while another job wants the bubble's frame.
TEST(PreviewSessionThreads, CameraWarmUpEndedWhileItDecodes) {
  Project project;
  ASSERT_TRUE(project.made);
  const VideoEditorState shown = camera_state(1.5);
  VideoEditorState hidden = shown;
  hidden.camera_style.visible = false;
  auto session = open_session(project, shown);
  ASSERT_TRUE(session);

  // Before the bubble ever showed, a request whose camera wait is cancelled gives no image.
  EXPECT_FALSE(frame_with_camera_cancelled(session, 1.6).image);

  for (int round = 0; round < 6; ++round) {
    const double from = 0.2 + round * 0.05;
    release_as_the_window_does(*session, false);  // the last round's warm-up may still be reading
    ASSERT_TRUE(frame_at(session, from).image);
    {
      std::lock_guard guard(session->lock);
      ASSERT_TRUE(session->camera_warm_up) << from;
      EXPECT_NEAR(session->camera_warm_up->start, from, 1e-9);
    }
    std::vector<std::jthread> jobs;
    jobs.emplace_back([&] {
      const FrameResult bubble = frame_at(session, 1.6 + round * 0.02);
      EXPECT_TRUE(bubble.image);
      expect_fitted(bubble, kBounds[1]);
    });
    switch (round % 3) {
      case 0:
        jobs.emplace_back([&] { release_as_the_window_does(*session, round % 2 == 0); });
        break;
      case 1:
        jobs.emplace_back([&] { (void)frame_at(session, from - 0.1); });
        break;
      default:
        jobs.emplace_back([&] {
          (void)update_preview_session(*session, hidden);
          (void)frame_at(session, from);
          (void)update_preview_session(*session, shown);
        });
    }
  }

  // Once shown, the bubble's frame decodes on an open token; a cancelled camera wait then gives no image
  // rather than a frame without the bubble.
  release_as_the_window_does(*session, true);
  EXPECT_TRUE(frame_at(session, 1.7).image);
  EXPECT_TRUE(session->camera_shown);
  release_as_the_window_does(*session, true);
  EXPECT_FALSE(frame_with_camera_cancelled(session, 1.8).image);
}

}  // namespace
}  // namespace kestrova
