// The editor's preview sound on its app side: decoding with the window's cache, and installing results.
// The mixer is a fake here (it records what it was told); the real one plays in tests/platform/media.

#include "app/system/editor_preview_audio.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/media/audio_track.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

struct FakeMixer final : platform::PreviewAudio {
  struct Log {
    std::size_t clips = 0;
    bool playing = false;
    double seek = -1;
    int seeks = 0;
    std::vector<double> volumes;
    std::vector<bool> paused;
  };
  explicit FakeMixer(Log& log) : log_(log) {}
  void set_clips(std::vector<platform::PreviewClip> clips) override {
    log_.clips = clips.size();
    log_.volumes.assign(clips.size(), 1.0);
    log_.paused.assign(clips.size(), true);
  }
  void play() override {
    log_.playing = true;
    log_.paused.assign(log_.paused.size(), false);
  }
  void pause() override {
    log_.playing = false;
    log_.paused.assign(log_.paused.size(), true);
  }
  void seek(double seconds) override {
    log_.seek = seconds;
    ++log_.seeks;
  }
  void set_paused(std::size_t player, bool paused) override { log_.paused.at(player) = paused; }
  void set_volume(std::size_t player, double volume) override { log_.volumes.at(player) = volume; }
  std::uint64_t samples_written() const override { return 0; }
  Log& log_;
};

PreviewAudioResult one_clip(std::uint64_t generation) {
  PreviewAudioResult result;
  result.generation = generation;
  result.clips.push_back(
      {AudioSourceKind::Mic, {}, true, {std::make_shared<const std::vector<std::int16_t>>(4, 1), 0, 4, 0}});
  return result;
}

TEST(EditorPreviewAudio, InstallsTheLatestResultAtItsSourcesVolumes) {
  FakeMixer::Log log;
  int opened = 0;
  EditorPreviewAudio audio(
      [&]() -> std::expected<std::unique_ptr<platform::AudioPlayback>, std::string> {
        ++opened;
        return nullptr;
      },
      [&](std::unique_ptr<platform::AudioPlayback>)
          -> std::expected<std::unique_ptr<platform::PreviewAudio>, std::string> {
        return std::make_unique<FakeMixer>(log);
      });
  VideoEditorState state;
  state.audio_style.mic_audio_volume = 10;
  EXPECT_FALSE(audio.apply(one_clip(1), 2, state, true, 3.0));  // stale: a newer request is on its way
  EXPECT_EQ(opened, 0);
  EXPECT_TRUE(audio.apply(one_clip(2), 2, state, true, 3.0));
  EXPECT_EQ(log.clips, 1u);
  EXPECT_TRUE(log.playing);
  EXPECT_DOUBLE_EQ(log.seek, 3.0);
  EXPECT_EQ(log.volumes, std::vector<double>{10});  // the mixer limits it to 4
  state.audio_style.mic_audio_enabled = false;
  audio.sync_volumes(state);
  EXPECT_EQ(log.volumes, std::vector<double>{0});
  EXPECT_TRUE(audio.apply(one_clip(3), 3, state, false, 0));
  EXPECT_EQ(opened, 1);  // the stream stays for the window
  EXPECT_FALSE(log.playing);
}

TEST(EditorPreviewAudio, WithoutADeviceItSaysSoOnce) {
  int opened = 0;
  EditorPreviewAudio audio(
      [&]() -> std::expected<std::unique_ptr<platform::AudioPlayback>, std::string> {
        ++opened;
        return std::unexpected(std::string("Connection refused"));
      },
      [](std::unique_ptr<platform::AudioPlayback>)
          -> std::expected<std::unique_ptr<platform::PreviewAudio>, std::string> {
        return std::unexpected(std::string("unused"));
      });
  testing::internal::CaptureStderr();
  for (std::uint64_t g = 1; g <= 3; ++g) EXPECT_TRUE(audio.apply(one_clip(g), g, {}, true, 0));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[preview-audio] no audio device: Connection refused\n");
  EXPECT_EQ(opened, 3);  // each result tries again
  EXPECT_FALSE(audio.has_output());
  audio.play();  // harmless without an output
}

// Playing, the sound is sent to the playhead only when it drifted more than 0.3 s from it (every seek
// drops what the server holds); on the first-frame card it is silent. A scrub snippet sounds the active
// players alone and ends unless playback runs; a volume alone is no new mix.
TEST(EditorPreviewAudio, FollowsThePlayheadAndScrubs) {
  FakeMixer::Log log;
  auto now = std::chrono::steady_clock::time_point{};
  EditorPreviewAudio audio(
      []() -> std::expected<std::unique_ptr<platform::AudioPlayback>, std::string> { return nullptr; },
      [&](std::unique_ptr<platform::AudioPlayback>)
          -> std::expected<std::unique_ptr<platform::PreviewAudio>, std::string> {
        return std::make_unique<FakeMixer>(log);
      },
      [&] { return now; });
  VideoEditorState state;
  PreviewAudioResult result = one_clip(1);
  result.clips.push_back(result.clips[0]);
  result.clips[1].active = false;
  result.key = preview_mix_key(state);
  ASSERT_TRUE(audio.apply(std::move(result), 1, state, false, 0));
  state.audio_style.mic_audio_volume = 0.2;
  EXPECT_TRUE(audio.mix_is(preview_mix_key(state)));
  state.audio_style.mic_audio_enabled = false;
  EXPECT_FALSE(audio.mix_is(preview_mix_key(state)));

  struct Step {
    double advance, audio_time;
    bool playing;
    int seeks;      // seeks so far
    bool sounding;  // the mixer plays
  };
  const Step steps[] = {
      {0.0, 1.0, true, 1, true},     // starts at the playhead
      {0.5, 1.6, true, 1, true},     // 0.1 s off: left alone
      {0.1, 2.6, true, 2, true},     // 0.9 s off: sent there
      {0.1, -0.01, true, 2, false},  // on the card
      {0.1, 0.2, true, 3, true},     // off the card: no anchor after the pause, so a seek
      {0.1, 0.3, false, 3, false},   // paused
  };
  for (const Step& step : steps) {
    now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(step.advance));
    audio.follow(step.audio_time, step.playing);
    EXPECT_EQ(log.seeks, step.seeks) << step.audio_time;
    EXPECT_EQ(log.playing, step.sounding) << step.audio_time;
  }

  ASSERT_TRUE(audio.scrub(1.5));
  EXPECT_DOUBLE_EQ(log.seek, 1.5);
  EXPECT_EQ(log.paused, (std::vector<bool>{false, true}));  // the active player only
  audio.pause_marked();
  EXPECT_EQ(log.paused, (std::vector<bool>{true, true}));
  audio.follow(1.0, true);
  audio.pause_marked();  // playback runs: no snippet to end
  EXPECT_EQ(log.paused, (std::vector<bool>{false, false}));
}

// Decoded files stay in the window's cache: a second run for a changed volume or position decodes nothing.
TEST(PreviewAudioPrepare, TheCacheSavesDecoding) {
  test::TempDir dir;
  const auto file = dir.path() / "mic.wav";
  ASSERT_TRUE(test::run_ffmpeg(
      {"-f", "lavfi", "-i", "sine=sample_rate=48000:duration=2", "-ac", "2", file.string()}));
  int decodes = 0;
  AudioTools tools;
  tools.decode = [&](const std::filesystem::path& p) {
    ++decodes;
    return platform::spawn_audio_decoder(p);
  };
  tools.stretch = [](std::span<const std::int16_t> s, double speed) {
    return platform::time_stretch(s, speed);
  };
  PlayableSource source{file, "mic-audio", AudioSourceKind::Mic, 1.0, 0, 2.0, 0.5, 0, 1, true};
  auto first = prepare_preview_audio({source}, std::nullopt, dir.path() / "rec.mov", {}, 1, tools);
  ASSERT_EQ(first.clips.size(), 1u);
  EXPECT_EQ(first.clips[0].clip.first, 48'000u);
  EXPECT_EQ(first.clips[0].clip.end, 192'000u);
  EXPECT_EQ(first.clips[0].clip.lead_in, 96'000u);
  source.start_time = 0;
  source.speed = 2;
  auto second =
      prepare_preview_audio({source}, std::nullopt, dir.path() / "rec.mov", std::move(first.cache), 2, tools);
  EXPECT_EQ(decodes, 1);
  ASSERT_EQ(second.clips.size(), 1u);
  EXPECT_EQ(second.clips[0].clip.end - second.clips[0].clip.first, 72'000u);  // 1.5 s at speed 2
  EXPECT_EQ(second.clips[0].clip.lead_in, 0u);
}

}  // namespace
}  // namespace kestrova
