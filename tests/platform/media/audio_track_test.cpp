#include "platform/media/audio_track.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>

#include "support/media_fixtures.h"

namespace kestrova::platform {
namespace {

std::vector<std::int16_t> sine(double hz, std::size_t frames, double amplitude = 12000) {
  std::vector<std::int16_t> pcm(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const auto v = static_cast<std::int16_t>(amplitude * std::sin(2 * std::numbers::pi * hz * i / kPcmRate));
    pcm[i * 2] = v;
    pcm[i * 2 + 1] = static_cast<std::int16_t>(-v);
  }
  return pcm;
}

// The left channel's frequency from its rising zero crossings, away from both ends.
double frequency(const std::vector<std::int16_t>& pcm) {
  const std::size_t frames = pcm.size() / 2, from = frames / 10, to = frames - frames / 10;
  std::size_t first = 0, last = 0, crossings = 0;
  for (std::size_t i = from + 1; i < to; ++i) {
    if (pcm[(i - 1) * 2] < 0 && pcm[i * 2] >= 0) {
      if (crossings == 0) first = i;
      last = i;
      ++crossings;
    }
  }
  if (crossings < 2) return 0;
  return static_cast<double>(crossings - 1) * kPcmRate / static_cast<double>(last - first);
}

// Each format decodes to as many frames as ffmpeg makes of it, give or take one codec frame.
TEST(AudioDecoding, FilesDecodeToWhatFfmpegMakesOfThem) {
  const auto dir = test::media_fixture_dir();
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"mono.mp3", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=3", "-ac", "1"}},
      {"stereo.aac", {"-f", "lavfi", "-i", "sine=frequency=300:sample_rate=48000:duration=2", "-ac", "2"}},
      {"tone.ogg",
       {"-f", "lavfi", "-i", "sine=frequency=500:sample_rate=22050:duration=2", "-c:a", "libvorbis"}},
      {"clip.mov",
       {"-f", "lavfi", "-i", "testsrc=size=64x64:duration=1", "-f", "lavfi", "-i",
        "sine=sample_rate=32000:duration=1", "-shortest"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto args = c.args;
    args.push_back((dir / c.name).string());
    std::string error;
    ASSERT_TRUE(test::run_ffmpeg(args, &error)) << error;
    const auto ours = spawn_audio_decoder(dir / c.name);
    ASSERT_TRUE(ours);
    const auto reference = test::ffmpeg_pcm(dir / c.name);
    ASSERT_FALSE(reference.empty());
    const double codec_frame = 2048.0 * 2;  // the longest codec frame here (Vorbis), in samples at 48 kHz
    EXPECT_NEAR(static_cast<double>(ours->size()), static_cast<double>(reference.size()), codec_frame);
    EXPECT_NEAR(frequency(*ours), frequency(reference), 2.0);
  }
}

TEST(AudioDecoding, NoSoundGivesNone) {
  const auto dir = test::media_fixture_dir();
  std::ofstream(dir / "words.txt") << "no sound here\n";
  for (const auto& path : {test::gop_video(), dir / "words.txt", dir / "missing.mp3"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(spawn_audio_decoder(path));
  }
}

// Lengths: F / speed frames, with the speed limited to 0.05 .. 20; 1 (or not a number) changes nothing.
TEST(TimeStretch, LengthFollowsTheLimitedSpeed) {
  const std::size_t frames = 9601;
  const auto source = sine(440, frames);
  const struct {
    double speed;
    std::size_t frames;
  } cases[] = {{2, 4801}, {0.5, 2 * frames}, {1.5, 6401},         {0, 20 * frames},      {-3, 20 * frames},
               {25, 480}, {20, 480},         {1 + 1e-17, frames}, {std::nan(""), frames}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    EXPECT_EQ(time_stretch(source, c.speed).size(), c.frames * 2);
  }
  EXPECT_EQ(time_stretch(source, 1.0), source);
  EXPECT_TRUE(time_stretch({}, 2.0).empty());
  // Shorter than one block: the whole buffer is the block.
  EXPECT_EQ(time_stretch(sine(440, 300), 2.0).size(), 150u * 2);
  EXPECT_EQ(time_stretch(std::vector<std::int16_t>{5, -5}, 0.5).size(), 4u);
}

// Speed changes the length, not the pitch; the vector search gives the scalar one's bytes.
TEST(TimeStretch, KeepsThePitchAndTheVectorPathMatchesTheScalarOne) {
  const auto source = sine(440, kPcmRate * 2);
  for (const double speed : {0.5, 0.8, 1.5, 2.0}) {
    SCOPED_TRACE(speed);
    const auto best = time_stretch(source, speed, StretchPath::Best);
    EXPECT_NEAR(frequency(best), 440.0, 5.0);
    EXPECT_EQ(best, time_stretch(source, speed, StretchPath::Scalar));
  }
  // Noise with full-scale values, where a 32-bit pair sum would overflow.
  std::vector<std::int16_t> noise(20'000);
  std::uint32_t state = 12345;
  for (auto& v : noise) {
    state = state * 1664525u + 1013904223u;
    v = (state >> 28) == 0 ? std::int16_t{-32768} : static_cast<std::int16_t>(state >> 16);
  }
  for (const double speed : {0.7, 1.9}) {
    EXPECT_EQ(time_stretch(noise, speed, StretchPath::Best), time_stretch(noise, speed, StretchPath::Scalar));
  }
}

TEST(TrackTimingMath, SourceRange) {
  const std::size_t length = 48'000 * 2 * 10;  // 10 s
  const struct {
    TrackTiming timing;
    std::size_t first, end;
  } cases[] = {
      {{.original_duration = 10}, 0, length},
      {{.original_duration = 10, .trim_start = 1, .trim_end = 2}, 96'000, 768'000},
      {{.original_duration = 10, .trim_start = 20}, length, length},                  // past the source
      {{.original_duration = 10, .trim_start = 6, .trim_end = 6}, 576'000, 576'000},  // trims overlap
      {{.original_duration = 30}, 0, length},                                         // longer than decoded
      {{.original_duration = -1, .trim_start = -1}, 0, 0},
      {{.original_duration = std::nan(""), .trim_start = std::nan("")}, 0, 0},
      {{.original_duration = 1e300, .trim_start = 1e300}, length, length},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timing.trim_start);
    EXPECT_EQ(clip_source_range(c.timing, length), std::make_pair(c.first, c.end));
  }
  EXPECT_EQ(clip_source_range({.original_duration = 1}, 7), std::make_pair(std::size_t{0}, std::size_t{6}));
}

TEST(TrackTimingMath, Placement) {
  const struct {
    double start, end;
    std::size_t available, at, count;
  } cases[] = {
      {1, 0, 5000, 96'000, 5000},       // no end: everything at the start
      {1, 2, 500'000, 96'000, 96'000},  // cut at the end
      {1, 2, 1000, 96'000, 1000},       // shorter than its room
      {2, 1, 1000, 96'000, 0},          // end before start
      {-1, 0.5, 1'000'000, 0, 48'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start);
    EXPECT_EQ(clip_placement(c.start, c.end, c.available), std::make_pair(c.at, c.count));
  }
}

}  // namespace
}  // namespace kestrova::platform
