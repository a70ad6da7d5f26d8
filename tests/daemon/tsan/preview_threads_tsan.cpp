// The camera bubble's threads under ThreadSanitizer, over the synthetic cameras: the preview's reader
// filling the frame slot while the UI side reads it, stops that wake a read that never ends, a
// replaced capture stopped in the background, and a recording's lease taken and handed back from other
// threads, and a recording that ends while a show is being handled. The bubble's window is left out of this
// build: its operations below only keep the phase, and the test thread plays the daemon UI thread, running
// the queued tasks.

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "daemon/camera/camera_preview_lease.h"
#include "daemon/camera/camera_preview_steps.h"
#include "daemon/camera/preview_capture.h"
#include "daemon/camera/preview_window.h"
#include "platform/camera/synthetic_camera.h"

namespace kestrova {

namespace {
std::mutex tasks_lock;
std::deque<UiTask> tasks;  // guarded by tasks_lock
// Runs once the next window is made, as other threads may act while the UI thread makes it.
std::function<void()> on_window_made;
}  // namespace

std::shared_ptr<CameraPreviewShared> camera_preview_shared() {
  static const auto shared = std::make_shared<CameraPreviewShared>();
  return shared;
}

void post_preview_task(CameraPreviewShared&, UiTask task) {
  std::lock_guard lock(tasks_lock);
  tasks.push_back(std::move(task));
}

PreviewWindowSlot& preview_window_slot() {
  static PreviewWindowSlot slot;
  return slot;
}

std::expected<platform::XWindowId, PreviewWindowError> ensure_preview_window(
    const std::shared_ptr<CameraPreviewShared>& shared, std::optional<std::int32_t>,
    std::optional<std::int32_t>, bool mirrored, bool protection) {
  PreviewWindowSlot& slot = preview_window_slot();
  slot = PreviewWindowSlot{};
  slot.present = true;
  slot.window = 1;
  slot.shared = shared;
  slot.mirrored = mirrored;
  slot.content_protection = protection;
  if (auto hook = std::exchange(on_window_made, {})) hook();
  return slot.window;
}

bool show_preview_if_ready(platform::XWindowId, CameraPreviewShared& shared, std::uint64_t generation) {
  std::lock_guard lock(shared.phase_lock);
  if (shared.phase.generation != generation || !shared.phase.ready) return false;
  shared.phase.visible = true;
  return true;
}

bool camera_preview_hide_window(CameraPreviewShared& shared, std::uint64_t generation) {
  std::lock_guard lock(shared.phase_lock);
  if (shared.phase.generation != generation) return false;
  shared.phase.visible = false;
  return true;
}

void destroy_preview_window(CameraPreviewShared& shared) {
  preview_window_slot() = {};
  std::lock_guard lock(shared.frame_slot->lock);
  shared.frame_slot->frame.reset();
}

// The paint's read of the frame slot.
void repaint_preview_window(const CameraPreviewShared& shared) {
  std::lock_guard lock(shared.frame_slot->lock);
  if (shared.frame_slot->frame) {
    EXPECT_GE(shared.frame_slot->frame->pixels->size(), 4u);
  }
}

bool apply_content_protection(platform::XWindowId, bool) {
  return true;
}

namespace platform {
std::shared_ptr<CameraBackend> make_camera_backend() {
  SyntheticCamera live{{"live", "Live", "/dev/null"}, {{640, 480, 30, 1}}};
  SyntheticCamera stuck{{"stuck", "Stuck", "/dev/null"}, {{640, 480, 30, 1}}};
  stuck.fault = SyntheticCameraFault::BlockingRead;
  static const auto backend = std::make_shared<SyntheticCameraBackend>(std::vector{live, stuck});
  return backend;
}
}  // namespace platform

namespace {

using namespace std::chrono_literals;

void run_tasks_for(std::chrono::milliseconds span) {
  for (auto end = std::chrono::steady_clock::now() + span; std::chrono::steady_clock::now() < end;) {
    std::deque<UiTask> now;
    {
      std::lock_guard lock(tasks_lock);
      now.swap(tasks);
    }
    for (UiTask& task : now) task();
    std::this_thread::sleep_for(5ms);  // the UI thread's pace: tasks pile up between its turns
  }
}

std::uint64_t begin_generation(CameraPreviewShared& s) {
  std::lock_guard lock(s.phase_lock);
  return ++s.phase.generation;
}

void start(const std::shared_ptr<CameraPreviewShared>& shared, const std::string& device, std::uint64_t g) {
  CameraPreviewConfig config;
  config.device_id = device;
  config.resolution = "480p";
  (void)ensure_preview_window(shared, std::nullopt, std::nullopt, false, false);
  std::lock_guard transition(shared->transition_lock);
  start_preview_capture(shared, config, g, std::nullopt);
}

std::optional<PreviewCapture> take_capture(CameraPreviewShared& s) {
  std::lock_guard lock(s.capture_lock);
  return std::exchange(s.capture, std::nullopt);
}

TEST(PreviewThreads, FramesFlowWhileTheUiReadsAndAReplacedCaptureStopsInTheBackground) {
  auto shared = std::make_shared<CameraPreviewShared>();
  start(shared, "live", begin_generation(*shared));
  run_tasks_for(500ms);
  {
    std::lock_guard lock(shared->phase_lock);
    EXPECT_TRUE(shared->phase.visible);
  }
  // A newer start replaces the running capture; the old one is stopped off this thread.
  start(shared, "live", begin_generation(*shared));
  run_tasks_for(500ms);
  std::lock_guard transition(shared->transition_lock);
  auto capture = take_capture(*shared);
  ASSERT_TRUE(capture);
  stop_preview_capture(std::move(*capture));
}

TEST(PreviewThreads, AStopFromAnotherThreadEndsAReadThatNeverCompletes) {
  auto shared = std::make_shared<CameraPreviewShared>();
  start(shared, "stuck", begin_generation(*shared));
  run_tasks_for(300ms);
  std::thread stopper([shared] {
    std::lock_guard transition(shared->transition_lock);
    if (auto capture = take_capture(*shared)) stop_preview_capture(std::move(*capture));
  });
  stopper.join();
  EXPECT_FALSE(shared->capture);
}

TEST(PreviewThreads, ARecordingTakesTheCameraFromAnotherThreadAndHandsItBack) {
  auto shared = std::make_shared<CameraPreviewShared>();
  const std::uint64_t g = begin_generation(*shared);
  start(shared, "live", g);
  run_tasks_for(300ms);
  std::thread recording([shared] {
    auto lease = take_preview_lease(shared);
    ASSERT_TRUE(lease);
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(640 * 480 * 4, 9);
    for (int i = 0; i < 20; ++i) {
      if (feed_preview(*lease, {bytes, bytes->size(), 640, 480}))
        post_preview_task(*shared, preview_lease_repaint_task(*lease));
      std::this_thread::sleep_for(5ms);  // frames at a camera's pace, so the races meet the UI turns
    }
    EXPECT_TRUE(release_preview_lease(*lease));  // never synchronised: the preview's restart is queued
  });
  run_tasks_for(400ms);
  recording.join();
  run_tasks_for(500ms);  // the restart opens the camera again
  std::lock_guard transition(shared->transition_lock);
  auto capture = take_capture(*shared);
  ASSERT_TRUE(capture);
  stop_preview_capture(std::move(*capture));
}

// A show while a recording holds the camera shows the recording's frames; when the recording hands the
// camera back before the bubble is shown, the show is left to open the preview's own camera, since
// nothing would feed the bubble otherwise.
TEST(PreviewThreads, ARecordingThatEndsWhileAShowIsHandledLeavesTheShowToThePreviewsCamera) {
  enum class End { Never, Before, WhileTheWindowIsMade };
  struct Case {
    const char* name;
    End end;
    RecordingShow outcome;
    bool answered_visible;
  };
  const Case cases[] = {
      {"the recording goes on", End::Never, RecordingShow::Answered, true},
      {"ended before the show", End::Before, RecordingShow::NoLease, false},
      {"ended while the window is made", End::WhileTheWindowIsMade, RecordingShow::NoLease, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto shared = std::make_shared<CameraPreviewShared>();
    const std::uint64_t g = begin_generation(*shared);
    auto lease = take_preview_lease(shared);
    ASSERT_TRUE(lease);
    mark_preview_lease_synchronised(*lease);
    // The recording's camera worker hands the camera back from its own thread.
    auto end_recording = [&] { std::thread([&] { (void)release_preview_lease(*lease); }).join(); };
    if (c.end == End::Before) end_recording();
    if (c.end == End::WhileTheWindowIsMade) on_window_made = end_recording;
    testing::internal::CaptureStdout();
    const RecordingShow outcome = show_with_recording_camera(shared, 10, 20, false, std::string("7"));
    const std::string answers = testing::internal::GetCapturedStdout();
    on_window_made = {};
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(answers.find(R"("visible":true)") != std::string::npos, c.answered_visible) << answers;
    if (!c.answered_visible) {
      EXPECT_EQ(answers, "");
    }
    {
      std::lock_guard phase(shared->phase_lock);
      EXPECT_EQ(shared->phase.generation, g);
      // Ready only while a camera feeds the bubble: a stale ready would keep the next show from opening
      // one.
      EXPECT_EQ(shared->phase.ready, c.answered_visible);
      EXPECT_EQ(shared->phase.visible, c.answered_visible);
    }
    (void)release_preview_lease(*lease);
    run_tasks_for(10ms);
  }
}

}  // namespace
}  // namespace kestrova
