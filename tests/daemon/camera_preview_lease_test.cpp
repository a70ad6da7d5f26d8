// A recording's lease on the preview's camera: take-over, feeding the bubble, and the hand-back that
// restarts the preview only when a recording never got going.

#include <gtest/gtest.h>

#include "daemon/camera/camera_preview_lease.h"

namespace kestrova {
namespace {

// Two by two pixels at four bytes each make the 16 bytes, all set to 7.
PreviewFrame frame() {
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(16, 7);
  return {bytes, bytes->size(), 2, 2};
}

TEST(CameraPreviewLease, TakeOverStopsThePreviewCaptureAndRemembersWhetherItWasWanted) {
  struct Case {
    const char* name;
    // capture_current picks the running capture's generation: 4 matches the phase, 3 is out of
    // date. It has no effect without capture_running.
    bool capture_running, capture_current, starting, ready, visible;
    bool wanted;
  };
  // The preview counts as wanted when its bubble is shown, or when a capture of the current
  // generation is starting or ready. The third row is ready too, but its capture is from an older
  // generation and the bubble is hidden, so it is not wanted.
  const std::vector<Case> cases = {
      {"own capture of this generation, starting", true, true, true, false, false, true},
      {"own capture of this generation, ready", true, true, false, true, false, true},
      {"own capture of an older generation, bubble hidden", true, false, false, true, false, false},
      {"no capture, bubble shown", false, false, false, false, true, true},
      {"nothing", false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto shared = std::make_shared<CameraPreviewShared>();
    shared->phase = {4, c.starting, c.ready, c.visible};
    std::shared_ptr<std::atomic<bool>> stop;
    if (c.capture_running) {
      shared->capture = PreviewCapture{};
      shared->capture->generation = c.capture_current ? 4 : 3;
      // Keeps a share of the flag, because the take-over empties shared->capture and the flag
      // could not be reached through it afterwards.
      stop = shared->capture->stop;
    }
    auto lease = take_preview_lease(shared);
    ASSERT_TRUE(lease);
    // The token is the counter's value before it moves on; each case builds a new record, so it is
    // 1 and the counter becomes 2.
    EXPECT_EQ(lease->token, 1u);
    EXPECT_EQ(shared->lease_counter.load(), 2u);
    EXPECT_EQ(shared->lease.wanted, c.wanted);
    EXPECT_EQ(shared->lease.generation, 4u);
    // Set by the take-over even when nothing ran before, and cleared again by the release.
    EXPECT_TRUE(shared->phase.ready);
    EXPECT_FALSE(shared->phase.starting);
    EXPECT_FALSE(shared->capture);
    if (stop) {
      EXPECT_TRUE(stop->load());
    }

    // The refused attempt must leave the first lease intact, since that one is released below with
    // its remembered wish.
    auto second = take_preview_lease(shared);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, "CONFIGURATION_ERROR");
    EXPECT_EQ(second.error().message, "Camera preview is already used by a recording");
    // Handed back before synchronising: the preview restarts exactly when it was wanted.
    EXPECT_EQ(release_preview_lease(*lease), c.wanted);
    EXPECT_FALSE(shared->lease.is_held());
    EXPECT_FALSE(shared->phase.ready);
  }
}

TEST(CameraPreviewLease, HandBackRestartsOnlyAnUnsynchronisedWantedPreview) {
  struct Case {
    const char* name;
    bool synchronised, generation_moved, capture_started;
    bool restart;
  };
  const std::vector<Case> cases = {
      {"before synchronising", false, false, false, true},
      {"after synchronising", true, false, false, false},
      {"the preview moved on", false, true, false, false},
      {"the preview runs its own capture again", false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto shared = std::make_shared<CameraPreviewShared>();
    // Makes the preview wanted in each row, so only the row's own flag can prevent the restart.
    shared->phase.visible = true;
    auto lease = take_preview_lease(shared);
    ASSERT_TRUE(lease);
    if (c.synchronised) mark_preview_lease_synchronised(*lease);
    // The lease was taken at generation 0, so 9 no longer matches the one it remembers.
    if (c.generation_moved) shared->phase.generation = 9;
    if (c.capture_started) shared->capture = PreviewCapture{};
    EXPECT_EQ(release_preview_lease(*lease), c.restart);
    EXPECT_FALSE(release_preview_lease(*lease));  // only once
  }
}

TEST(CameraPreviewLease, FramesReachAVisibleBubbleWithOneRepaintPending) {
  auto shared = std::make_shared<CameraPreviewShared>();
  auto lease = take_preview_lease(shared);
  ASSERT_TRUE(lease);
  EXPECT_FALSE(feed_preview(*lease, frame()));  // the bubble is not shown
  EXPECT_FALSE(shared->frame_slot->frame);
  shared->phase.visible = true;
  // True tells the caller that a repaint has to be scheduled. The flag stays set until that
  // repaint clears it, so the next call returns false.
  EXPECT_TRUE(feed_preview(*lease, frame()));
  EXPECT_FALSE(feed_preview(*lease, frame()));  // a repaint is already pending
  ASSERT_TRUE(shared->frame_slot->frame);
  EXPECT_EQ(shared->frame_slot->frame->width, 2u);
  lease->repaint_pending->store(false);  // what the repaint task does
  EXPECT_TRUE(feed_preview(*lease, frame()));
  (void)release_preview_lease(*lease);
  // Cleared so that a pending repaint cannot be the reason for the refusal below.
  lease->repaint_pending->store(false);
  EXPECT_FALSE(feed_preview(*lease, frame()));  // no longer ours
}

}  // namespace
}  // namespace kestrova
