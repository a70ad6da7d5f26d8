// The editor's live sound played into a private PulseAudio server's null sink and recorded from its
// monitor.

#include "platform/media/preview_audio.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>

#include "support/monitor_recording.h"
#include "support/poll.h"
#include "support/pulse_server.h"
#include "support/temp_dir.h"

namespace kestrova::platform {
namespace {

using namespace std::chrono_literals;

// Seconds of tone heard: the samples above 1/8 of the tone's peak, over the share of a sine's samples
// that are (so gaps of an underrun on a loaded machine do not count as sound).
double tone_seconds(const std::vector<std::int16_t>& heard, int peak) {
  const int threshold = peak / 8;
  const double share = 1 - 2 * std::asin(1.0 / 8) / std::numbers::pi;
  const auto loud =
      std::ranges::count_if(heard, [&](std::int16_t v) { return std::abs(int{v}) >= threshold; });
  return static_cast<double>(loud) / 48'000 / share;
}

std::shared_ptr<const std::vector<std::int16_t>> tone(double seconds, double amplitude) {
  auto pcm = std::make_shared<std::vector<std::int16_t>>(static_cast<std::size_t>(seconds * 48'000) * 2);
  for (std::size_t i = 0; i < pcm->size() / 2; ++i) {
    (*pcm)[i * 2] = (*pcm)[i * 2 + 1] =
        static_cast<std::int16_t>(amplitude * std::sin(2 * std::numbers::pi * 440 * i / 48'000.0));
  }
  return pcm;
}

class PreviewAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pulse_.ok());
    for (const auto& [key, value] : pulse_.env()) ::setenv(key.c_str(), value->c_str(), 1);
  }
  void TearDown() override { ::unsetenv("PULSE_SERVER"); }

  std::unique_ptr<PreviewAudio> start() {
    auto output = open_audio_playback(48'000, 2, "preview test");
    EXPECT_TRUE(output) << output.error();
    if (!output) return nullptr;
    auto preview = start_preview_audio(std::move(*output));
    EXPECT_TRUE(preview) << preview.error();
    return preview ? std::move(*preview) : nullptr;
  }
  // Waits until the mixer has handed out `seconds` more of sound.
  static bool run_for(const PreviewAudio& preview, double seconds) {
    const auto until = preview.samples_written() + static_cast<std::uint64_t>(seconds * 96'000);
    return test::poll([&] { return preview.samples_written() >= until; }, 10s, 5ms);
  }

  test::PulseServer pulse_;
  test::TempDir dir_;
};

// Sound while playing (a volume of 10 plays at 4), silence within 100 ms of the pause.
TEST_F(PreviewAudioTest, PlaysUntilPausedAtTheLimitedVolume) {
  test::MonitorRecording monitor(pulse_, dir_.path(), 48'000);
  auto preview = start();
  ASSERT_TRUE(preview);
  preview->set_clips({{tone(10, 2000), 0, 10 * 96'000, 0}});
  preview->set_volume(0, 10);
  ASSERT_TRUE(run_for(*preview, 0.2));  // silence first: the players start paused
  preview->play();
  ASSERT_TRUE(run_for(*preview, 1.0));
  preview->pause();
  ASSERT_TRUE(run_for(*preview, 0.6));
  const auto heard = monitor.stop();

  std::size_t first = heard.size(), last = 0;
  int peak = 0;
  for (std::size_t i = 0; i < heard.size(); ++i) {
    if (std::abs(heard[i]) < 1000) continue;
    first = std::min(first, i);
    last = i;
    peak = std::max(peak, std::abs(int{heard[i]}));
  }
  ASSERT_LT(first, last) << "nothing heard";
  EXPECT_NEAR(peak, 8000, 400);  // 2000 × 4
  // About the second mixed before the pause: what the server held then was dropped, not played.
  EXPECT_NEAR(tone_seconds(heard, 8000), 1.0, 0.1);
  EXPECT_GT(heard.size() - last, 48'000u * 4 / 10);  // and silent afterwards
}

// A seek before a clip's lead-in ends plays silence until the clip starts; past its end, nothing.
TEST_F(PreviewAudioTest, SeeksKeepTheLeadIn) {
  test::MonitorRecording monitor(pulse_, dir_.path(), 48'000);
  auto preview = start();
  ASSERT_TRUE(preview);
  preview->set_clips({{tone(0.5, 8000), 0, 48'000, 48'000}});  // 0.5 s of tone after 0.5 s of silence
  preview->seek(20);
  preview->play();
  ASSERT_TRUE(run_for(*preview, 0.5));  // past the end: silent
  preview->pause();
  preview->seek(-3);  // counts as 0
  preview->play();
  ASSERT_TRUE(run_for(*preview, 1.5));
  const auto heard = monitor.stop();
  EXPECT_NEAR(tone_seconds(heard, 8000), 0.5, 0.04);
}

}  // namespace
}  // namespace kestrova::platform
