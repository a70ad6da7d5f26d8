// The edit's sound: rows and playable sources, the export mix (decoded by the real decoder, with a count
// of what it decodes) and the key-click track.

#include "app/video/export_audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>

#include "app/video/audio_sources.h"
#include "app/video/keyboard_track.h"
#include "platform/media/audio_track.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace kestrova {
namespace {

Segment segment(double start, double end, std::optional<double> speed = std::nullopt) {
  Segment s;
  s.id = "s";
  s.original_start = start;
  s.original_end = end;
  s.speed = speed;
  return s;
}

std::vector<std::string> ids(const std::vector<PlayableSource>& sources) {
  std::vector<std::string> out;
  for (const auto& s : sources) out.push_back(s.id);
  return out;
}

// A project folder with its own sound files and a music folder, made by ffmpeg.
struct Project {
  test::TempDir dir;
  std::filesystem::path folder = dir.path() / "demo.kestrova";
  std::filesystem::path recording = folder / "recording.mov";
  int decodes = 0;
  AudioTools tools;

  Project() {
    std::filesystem::create_directories(folder / "music");
    tools.decode = [this](const std::filesystem::path& p) {
      ++decodes;
      return platform::spawn_audio_decoder(p);
    };
    tools.stretch = [](std::span<const std::int16_t> s, double speed) {
      return platform::time_stretch(s, speed);
    };
  }
  // A full-scale sine of `seconds` at `hz`, both channels in phase.
  bool tone(const std::filesystem::path& path, double hz, double seconds) const {
    return test::run_ffmpeg(
        {"-f", "lavfi", "-i",
         "aevalsrc=32767*sin(2*PI*" + std::to_string(hz) + "*t):s=48000:d=" + std::to_string(seconds), "-ac",
         "2", "-c:a", "pcm_s16le", "-f", "wav", path.string()});
  }
};

TEST(AudioRows, GeneratedRowsFollowTheSegments) {
  ProjectAudioSources audio{"/p/system.m4a", "/p/mic.m4a", std::nullopt, false};
  VideoEditorState state;
  // No segments and no duration: no rows of the recording's own sound.
  EXPECT_TRUE(build_audio_sources(audio, state, 0).empty());
  // A zero-length middle segment makes no row but keeps its index.
  state.segments = {segment(0, 2), segment(3, 3), segment(4, 8, 2.0)};
  const auto sources = build_audio_sources(audio, state, 10);
  EXPECT_EQ(ids(sources),
            (std::vector<std::string>{"system-audio-0", "system-audio-2", "mic-audio-0", "mic-audio-2"}));
  const auto& third = sources[1];
  EXPECT_DOUBLE_EQ(third.start_time, 2);
  EXPECT_DOUBLE_EQ(third.end_time, 4);
  EXPECT_DOUBLE_EQ(third.trim_start, 4);
  EXPECT_DOUBLE_EQ(third.trim_end, 2);
  EXPECT_DOUBLE_EQ(third.speed, 2);
  EXPECT_TRUE(third.own_track);
  // Without a duration the segments' end stands in.
  EXPECT_EQ(build_audio_sources(audio, state, 0).size(), 4u);
  // A disabled system track is still a row, but plays nothing.
  state.audio_style.system_audio_enabled = false;
  EXPECT_EQ(build_audio_rows(audio, state, 10).size(), 4u);
  EXPECT_EQ(ids(build_audio_sources(audio, state, 10)),
            (std::vector<std::string>{"mic-audio-0", "mic-audio-2"}));
}

TEST(AudioRows, MusicTracksReplaceTheirKindAndNeedTheirFile) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "music");
  std::ofstream(dir.path() / "music" / "song.mp3") << "x";
  ProjectAudioSources audio{dir.path() / "system.m4a", dir.path() / "mic.m4a", dir.path() / "music", false};
  VideoEditorState state;
  state.segments = {segment(0, 2), segment(4, 6)};
  const auto track = [](const char* id, const char* source, const char* file) {
    MusicTrack t;
    t.id = id;
    t.source = source;
    t.file_name = file;
    return t;
  };
  state.music_tracks = {track("m1", "mic", ""), track("song", "music", "song.mp3"),
                        track("gone", "music", "gone.mp3"), track("escape", "music", "../system.m4a")};
  const auto sources = build_audio_sources(audio, state, 10);
  EXPECT_EQ(ids(sources), (std::vector<std::string>{"system-audio-0", "system-audio-1", "m1", "song"}));
  EXPECT_EQ(sources[2].path, dir.path() / "mic.m4a");
  EXPECT_EQ(sources[3].path, dir.path() / "music" / "song.mp3");
  EXPECT_FALSE(sources[3].own_track);
}

TEST(MusicFilePath, OnlyBareNamesOfRegularFiles) {
  test::TempDir dir;
  const auto music = dir.path() / "music";
  std::filesystem::create_directories(music / "sub");
  std::ofstream(music / "a.mp3") << "x";
  std::ofstream(dir.path() / "outside.mp3") << "x";
  std::filesystem::create_symlink(dir.path() / "outside.mp3", music / "link.mp3");
  std::filesystem::create_directory_symlink(music, dir.path() / "music-link");
  EXPECT_EQ(music_file_path(music, "a.mp3"), music / "a.mp3");
  for (const char* name :
       {"", ".", "..", "../outside.mp3", "sub", "sub/a.mp3", "/etc/passwd", "link.mp3", "none.mp3"}) {
    EXPECT_FALSE(music_file_path(music, name)) << name;
  }
  EXPECT_FALSE(music_file_path(dir.path() / "music-link", "a.mp3"));
}

// Two full-scale in-phase tones clip at the 16-bit limits instead of wrapping; a volume above 4 plays at 4.
TEST(ExportMix, LoudSourcesClipAndGainsStopAtFour) {
  Project p;
  ASSERT_TRUE(p.tone(p.folder / "system.m4a", 440, 1));
  ASSERT_TRUE(p.tone(p.folder / "mic.m4a", 440, 1));
  VideoEditorState state;
  state.audio_style.system_audio_volume = 6;
  const auto mixed = mix_export_audio(p.recording, state, 1.0, 1.0, p.tools);
  ASSERT_TRUE(mixed);
  ASSERT_EQ(mixed->size(), 96'000u);
  EXPECT_EQ(*std::ranges::max_element(*mixed), 32767);
  EXPECT_EQ(*std::ranges::min_element(*mixed), -32768);
  // Near a zero crossing the sum is small and of the tone's sign: 4 + 1 times the sample, not wrapped.
  const auto system = platform::spawn_audio_decoder(p.folder / "system.m4a");
  ASSERT_TRUE(system);
  for (std::size_t i = 0; i < mixed->size(); ++i) {
    const float expected = std::clamp(5.0f * (*system)[i], -32768.0f, 32767.0f);
    ASSERT_NEAR((*mixed)[i], expected, 5.0) << i;
  }
}

TEST(ExportMix, MutedSourcesAreNotDecodedAndNothingGivesNone) {
  Project p;
  ASSERT_TRUE(p.tone(p.folder / "system.m4a", 440, 1));
  VideoEditorState state;
  state.audio_style.system_audio_volume = 0;
  EXPECT_FALSE(mix_export_audio(p.recording, state, 1.0, 1.0, p.tools));
  EXPECT_EQ(p.decodes, 0);
  state.audio_style.system_audio_volume = 1;
  state.audio_style.system_audio_enabled = false;
  EXPECT_FALSE(mix_export_audio(p.recording, state, 1.0, 1.0, p.tools));
  EXPECT_EQ(p.decodes, 0);
}

// A music track at speed 2 fills half its source's length; a trimmed slice is ffmpeg's PCM at the trim.
TEST(ExportMix, SpeedAndTrimPlaceTheRightSamples) {
  Project p;
  const auto song = p.folder / "music" / "song.wav";
  ASSERT_TRUE(p.tone(song, 300, 4));
  VideoEditorState state;
  MusicTrack track;
  track.id = "song";
  track.file_name = "song.wav";
  track.volume = 1;
  track.original_duration = 4;
  track.speed = 2;
  state.music_tracks = {track};
  const auto fast = mix_export_audio(p.recording, state, 0, 5.0, p.tools);
  ASSERT_TRUE(fast);
  const auto last_sound = std::find_if(fast->rbegin(), fast->rend(), [](std::int16_t v) { return v != 0; });
  EXPECT_NEAR(static_cast<double>(fast->rend() - last_sound) / 2 / 48'000, 2.0, 0.01);

  state.music_tracks[0].speed = 1;
  state.music_tracks[0].trim_start = 1.5;
  state.music_tracks[0].start_time = 0.5;
  const auto trimmed = mix_export_audio(p.recording, state, 0, 2.0, p.tools);
  ASSERT_TRUE(trimmed);
  const auto reference = test::run_command({"ffmpeg", "-v", "error", "-i", song.string(), "-ss", "1.5", "-t",
                                            "1.5", "-f", "s16le", "-ar", "48000", "-ac", "2", "-"});
  ASSERT_EQ(reference.out.size(), 1.5 * 48'000 * 4);
  for (std::size_t i = 0; i < 24'000 * 2; ++i) ASSERT_EQ((*trimmed)[i], 0) << i;
  std::vector<std::int16_t> expected(reference.out.size() / 2);
  std::memcpy(expected.data(), reference.out.data(), reference.out.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), trimmed->begin() + 48'000));
}

KeyboardKeyEvent press(double t) {
  KeyboardKeyEvent e;
  e.timestamp = t;
  e.type = "down";
  return e;
}

TEST(KeyboardTrack, PressesLandOnTheOutput) {
  const std::vector<KeyboardKeyEvent> events = {press(1), press(6), press(12), press(2), [] {
                                                  auto up = press(1.5);
                                                  up.type = "up";
                                                  return up;
                                                }()};
  // 0..2 at speed 1, then 4..10 at speed 2: 6 s into the source is 2 s into the second segment's source.
  const std::vector<Segment> segments = {segment(0, 2), segment(4, 10, 2.0)};
  EXPECT_EQ(key_press_output_times(events, segments, 5.0), (std::vector<double>{1.0, 3.0, 2.0}));
  // 12 s lies in no segment: dropped. Without segments the output is the source.
  EXPECT_EQ(key_press_output_times(events, {}, 7.0), (std::vector<double>{1.0, 6.0, 2.0}));
}

TEST(KeyboardTrack, ClicksSumClipAndRepeatExactly) {
  ClickSamples samples;
  for (auto& s : samples) s = std::vector<std::int16_t>(4800, 20000);
  const std::vector<KeyboardKeyEvent> events = {press(0.5), press(0.5), press(0.99)};
  const auto track = render_keyboard_track(events, {}, samples, 1.0);
  ASSERT_TRUE(track);
  ASSERT_EQ(track->size(), 96'000u);
  EXPECT_EQ((*track)[48'000], 32767);  // two clicks at once clip
  EXPECT_EQ((*track)[47'998], 0);
  EXPECT_EQ(track->back(), 20000);  // the last click is cut at the end
  EXPECT_EQ(render_keyboard_track(events, {}, samples, 1.0), track);
  EXPECT_FALSE(render_keyboard_track(events, {}, ClickSamples{}, 1.0));
  EXPECT_FALSE(render_keyboard_track(events, {}, samples, 0));
  EXPECT_FALSE(render_keyboard_track({press(2)}, {}, samples, 1.0));
}

}  // namespace
}  // namespace kestrova
