// The keyboard sound preview played into a private PulseAudio server's null sink, recorded from its
// monitor with parec and read back through sox; the clicks are found in the recording by their onsets.

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>

#include "app/system/keyboard_sound_preview.h"
#include "platform/media/audio_file_decoder.h"
#include "support/monitor_recording.h"
#include "support/poll.h"
#include "support/pulse_server.h"
#include "support/qt_app.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kRate = 44100;

class KeyboardSound : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { app_ = test::make_qt_app<QCoreApplication>().release(); }
  void SetUp() override {
    ASSERT_TRUE(pulse_.ok());
    for (const auto& [key, value] : pulse_.env()) ::setenv(key.c_str(), value->c_str(), 1);
  }
  void TearDown() override { ::unsetenv("PULSE_SERVER"); }

  static inline QCoreApplication* app_ = nullptr;
  test::PulseServer pulse_;
  test::TempDir dir_;
};

TEST_F(KeyboardSound, PlaysTheFourClicksInTurnUntilStopped) {
  test::MonitorRecording recording(pulse_, dir_.path(), kRate);
  KeyboardSoundPreview preview;
  const auto started = Clock::now();
  ASSERT_TRUE(preview.toggle("cherry-blue"));
  EXPECT_TRUE(preview.running());
  // Plays on: the clicks heard in this time are checked.
  std::this_thread::sleep_for(2200ms);
  EXPECT_FALSE(preview.toggle("cherry-blue"));  // the same toggle stops it
  const double stopped_after = std::chrono::duration<double>(Clock::now() - started).count();
  std::this_thread::sleep_for(800ms);  // room for a wrong click after the stop, which the recording holds
  const std::vector<test::Onset> clicks = test::click_onsets(recording.stop(), kRate);

  ASSERT_GE(clicks.size(), 10u) << "clicks heard";
  for (std::size_t i = 1; i < clicks.size(); ++i) {
    SCOPED_TRACE(i);
    const double gap = clicks[i].at - clicks[i - 1].at;
    EXPECT_GT(gap, 0.12);
    EXPECT_LT(gap, 0.40);  // about 160 ms, with room for a loaded machine
  }
  // Samples 1 to 4 in order (each firmer than the one before), then 1 again.
  for (std::size_t i = 1; i < 4; ++i) EXPECT_GT(clicks[i].peak, clicks[i - 1].peak * 1.1f) << i;
  EXPECT_LT(clicks[4].peak, clicks[3].peak * 0.8f);
  // Nothing starts later than one cycle after the stop (the first click marks the start).
  EXPECT_LE(clicks.back().at, clicks.front().at + stopped_after + 0.16 + 0.1);
}

TEST_F(KeyboardSound, TypesThatAreNotShippedPlayAndOpenNothing) {
  for (const char* type : {"cherry-red", "cherry-brown", "cherry-blue"}) {
    SCOPED_TRACE(type);
    for (int n = 1; n <= 4; ++n) {
      const auto sample = keyboard_sound_sample(type, n);
      ASSERT_TRUE(sample.has_value());
      const auto decoded = platform::decode_audio_file(*sample);
      ASSERT_TRUE(decoded.has_value()) << decoded.error();
      EXPECT_GT(decoded->samples.size(), decoded->rate / 20);  // a real click, not an empty file
    }
  }
  test::MonitorRecording recording(pulse_, dir_.path(), kRate);
  KeyboardSoundPreview preview;
  for (const char* type : {"../x", "unknown", "", "cherry-blue/../cherry-red", "/tmp", "CHERRY-BLUE"}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(keyboard_sound_sample(type, 1), std::nullopt);
    EXPECT_FALSE(preview.toggle(type));
    EXPECT_FALSE(preview.running());
  }
  EXPECT_EQ(keyboard_sound_sample("cherry-blue", 0), std::nullopt);
  EXPECT_EQ(keyboard_sound_sample("cherry-blue", 5), std::nullopt);
  std::this_thread::sleep_for(500ms);  // room for a wrong stream: none is the check
  EXPECT_EQ(pulse_.pactl({"list", "short", "sink-inputs"}).out, "");  // no stream was opened
  EXPECT_TRUE(test::click_onsets(recording.stop(), kRate).empty());
}

}  // namespace
}  // namespace kestrova
