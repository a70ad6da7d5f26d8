// The audio track's rules: the capture-format check, reading and downmixing samples, placing packets on
// the recording clock (pauses, overlaps, gaps, packets before the first frame, the end), and choosing
// the source.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "daemon/recorder/audio_placement.h"
#include "daemon/recorder/audio_recording.h"

namespace kestrova {
namespace {

constexpr std::int64_t kSecond = 10'000'000;

std::string error_text(const ModuleError& e) {
  return std::string(e.code) + " " + e.message;
}

TEST(AudioFormat, Rules) {
  using S = MixFormat::SubFormat;
  struct Case {
    const char* name;
    MixFormat mix;
    std::string error;  // empty: accepted
  };
  const MixFormat pcm16{MixFormat::kPcm, 2, 48000, 4, 16, 0, 0, 0, S::Pcm};
  auto with = [&](auto change) {
    MixFormat m = pcm16;
    change(m);
    return m;
  };
  const Case cases[] = {
      {"plain 16-bit", pcm16, ""},
      {"rate 0", with([](MixFormat& m) { m.sample_rate = 0; }),
       "Audio device reported an invalid capture format"},
      {"no block", with([](MixFormat& m) { m.block_align = 0; }),
       "Audio device reported an invalid capture format"},
      {"a-law tag", with([](MixFormat& m) { m.tag = 6; }),
       "Audio device uses an unsupported capture sample format"},
      {"short extension", with([](MixFormat& m) { m.tag = MixFormat::kExtensible, m.extra_size = 21; }),
       "Audio device uses an unsupported capture sample format"},
      {"other sub-format",
       with([](MixFormat& m) { m.tag = MixFormat::kExtensible, m.extra_size = 22, m.sub_format = S::Other; }),
       "Audio device uses an unsupported capture sample format"},
      {"16-bit float", with([](MixFormat& m) { m.tag = MixFormat::kFloat; }),
       "Audio device uses an unsupported floating-point format"},
      {"12-bit", with([](MixFormat& m) { m.bits_per_sample = 12; }),
       "Audio device uses an unsupported PCM sample width"},
      {"valid above container",
       with([](MixFormat& m) { m.tag = MixFormat::kExtensible, m.extra_size = 22, m.valid_bits = 20; }),
       "Audio device reported invalid sample precision"},
      {"odd block", with([](MixFormat& m) { m.block_align = 5; }),
       "Audio device reported invalid channel alignment"},
      {"block too small", with([](MixFormat& m) { m.block_align = 2; }),
       "Audio device reported invalid sample alignment"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = check_capture_format(c.mix);
    if (c.error.empty()) {
      ASSERT_TRUE(f) << f.error().message;
    } else {
      ASSERT_FALSE(f);
      EXPECT_EQ(error_text(f.error()), "CONFIGURATION_ERROR " + c.error);
    }
  }
  // Extensible float: valid bits from the container when the extension says 0, the mask kept.
  auto f = check_capture_format(MixFormat{MixFormat::kExtensible, 2, 44100, 8, 32, 22, 0, 0x3, S::Float});
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, (CaptureFormat{true, 0x3, 44100, 2, 32, 32, 8, true}));
}

TEST(AudioFormat, SamplesAndDownmix) {
  auto bytes = [](std::initializer_list<int> v) {
    std::vector<std::uint8_t> out;
    for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
    return out;
  };
  auto f32 = [](std::initializer_list<float> v) {
    std::vector<std::uint8_t> out(v.size() * 4);
    std::memcpy(out.data(), std::data(v), out.size());
    return out;
  };
  struct Case {
    const char* name;
    CaptureFormat format;
    std::vector<std::uint8_t> data;
    std::uint32_t frame, channel;
    float value;
  };
  const CaptureFormat u8{false, 0, 8000, 1, 8, 8, 1, false};
  const CaptureFormat s16{false, 0, 48000, 2, 16, 16, 4, false};
  const CaptureFormat s24in32{true, 0x3, 48000, 1, 32, 24, 4, false};
  const CaptureFormat s24{false, 0, 48000, 1, 24, 24, 3, false};
  const CaptureFormat fl{false, 0, 48000, 1, 32, 32, 4, true};
  const Case cases[] = {
      {"u8 low", u8, bytes({0x00}), 0, 0, -1.0f},
      {"u8 middle", u8, bytes({0x80}), 0, 0, 0.0f},
      {"s16 right channel of frame 1", s16, bytes({0, 0, 0, 0, 0, 0, 0x00, 0x40}), 1, 1, 0.5f},
      {"s16 most negative", s16, bytes({0x00, 0x80, 0, 0}), 0, 0, -1.0f},
      {"24 valid bits in 32", s24in32, bytes({0x00, 0x00, 0x00, 0xC0}), 0, 0, -0.5f},
      {"packed 24", s24, bytes({0x00, 0x00, 0x40}), 0, 0, 0.5f},
      {"float clamped", fl, f32({2.0f}), 0, 0, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = read_capture_sample(c.data, c.frame, c.channel, c.format);
    ASSERT_TRUE(v);
    EXPECT_FLOAT_EQ(*v, c.value);
  }
  EXPECT_EQ(read_capture_sample(bytes({0, 0, 0}), 0, 1, s16).error().message,
            "Captured audio sample is truncated");

  // 5.1 (front left, right, centre, LFE, back left, right) with the table's weights.
  const CaptureFormat surround{true, 0x3F, 48000, 6, 32, 32, 24, true};
  auto lr = downmix_frame_to_stereo(f32({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}), 0, surround);
  ASSERT_TRUE(lr);
  EXPECT_NEAR(lr->first, 0.1 + 0.3 * 0.707 + 0.4 * 0.25 + 0.5 * 0.707, 1e-5);
  EXPECT_NEAR(lr->second, 0.2 + 0.3 * 0.707 + 0.4 * 0.25 + 0.6 * 0.707, 1e-5);
  // Mono gives equal sides; channels without positions: left, right, then a quarter to both.
  EXPECT_EQ(*downmix_frame_to_stereo(f32({0.25f}), 0, fl), std::pair(0.25f, 0.25f));
  const CaptureFormat three{false, 0, 48000, 3, 32, 32, 12, true};
  auto unplaced = downmix_frame_to_stereo(f32({0.2f, 0.4f, 0.8f}), 0, three);
  EXPECT_NEAR(unplaced->first, 0.4, 1e-6);
  EXPECT_NEAR(unplaced->second, 0.6, 1e-6);
}

TEST(AudioPlacement, Segments) {
  // The start cuts the first half of a packet that began before it.
  TimelineCopy started{1'000'000, std::nullopt, {}};
  EXPECT_EQ(audio_segments(900'000, 1'100'000, 960, 48000, started),
            (std::vector<AudioSegment>{{0, 480, 480}}));
  // The first 240 frames fall inside a closed pause.
  TimelineCopy paused{0, std::nullopt, {{10'000'000, 15'000'000}}};
  EXPECT_EQ(audio_segments(14'950'000, 15'050'000, 480, 48000, paused),
            (std::vector<AudioSegment>{{10'000'000, 240, 240}}));
  // While paused nothing after the pause's start is placed; without a start nothing at all.
  TimelineCopy open{0, 2 * kSecond, {}};
  EXPECT_EQ(audio_segments(2 * kSecond - 100'000, 2 * kSecond + 100'000, 960, 48000, open),
            (std::vector<AudioSegment>{{2 * kSecond - 100'000, 0, 480}}));
  EXPECT_TRUE(audio_segments(0, kSecond, 48000, 48000, TimelineCopy{}).empty());
}

// Records what the placement writes: per call, the media time and the frames (silent or not).
struct Written {
  struct Call {
    std::int64_t time;
    std::uint32_t frames;
    bool silent;
  };
  std::vector<Call> calls;
  AudioSink sink() {
    return [this](std::span<const std::int16_t> samples, std::uint32_t frames,
                  std::int64_t time) -> std::expected<void, ModuleError> {
      bool silent = std::all_of(samples.begin(), samples.end(), [](std::int16_t v) { return v == 0; });
      calls.push_back({time, frames, silent});
      return {};
    };
  }
};

std::vector<std::uint8_t> tone16(std::uint32_t frames, std::uint32_t channels, std::int16_t value = 8000) {
  std::vector<std::uint8_t> out(std::size_t{frames} * channels * 2);
  for (std::size_t i = 0; i < out.size(); i += 2) std::memcpy(&out[i], &value, 2);
  return out;
}

TEST(AudioPlacement, ResamplesOverlapsAndGaps) {
  const TimelineCopy timeline{0, std::nullopt, {}};
  // 44.1 kHz mono: 441 frames become 480 output frames of 10 ms, equal on both sides.
  {
    Written w;
    std::vector<std::int16_t> last;
    AudioPlacement p(CaptureFormat{false, 0, 44100, 1, 16, 16, 2, false},
                     [&](std::span<const std::int16_t> s, std::uint32_t,
                         std::int64_t) -> std::expected<void, ModuleError> {
                       last.assign(s.begin(), s.end());
                       return {};
                     });
    ASSERT_TRUE(p.handle_packet(tone16(441, 1), 441, 0, 0, timeline));
    ASSERT_EQ(last.size(), 960u);
    EXPECT_EQ(last[0], last[1]);
    EXPECT_EQ(last[0], static_cast<std::int16_t>(std::lround(8000.0 / 32768 * 32767)));
    EXPECT_EQ(p.written(), 100'000);
  }
  Written w;
  AudioPlacement p(CaptureFormat{false, 0, 48000, 2, 16, 16, 4, false}, w.sink());
  ASSERT_TRUE(p.handle_packet(tone16(480, 2), 480, 0, 0, timeline));
  // Overlaps the first by 5 ms: those frames are dropped.
  ASSERT_TRUE(p.handle_packet(tone16(480, 2), 480, 50'000, 0, timeline));
  // Starts 15 ms after the written end: silence first.
  ASSERT_TRUE(p.handle_packet(tone16(480, 2), 480, 300'000, 0, timeline));
  // A timestamp error continues at the previous packet's end, whatever its position says.
  ASSERT_TRUE(p.handle_packet(tone16(480, 2), 480, 9 * kSecond, AudioPacketFlags::kTimestampError, timeline));
  // A silent packet without data.
  ASSERT_TRUE(p.handle_packet({}, 480, 500'000, AudioPacketFlags::kSilent, timeline));
  ASSERT_EQ(w.calls.size(), 6u);
  EXPECT_EQ((std::tuple{w.calls[0].time, w.calls[0].frames, w.calls[0].silent}),
            (std::tuple{0L, 480u, false}));
  EXPECT_EQ((std::tuple{w.calls[1].time, w.calls[1].frames}), (std::tuple{100'000L, 240u}));
  EXPECT_EQ((std::tuple{w.calls[2].time, w.calls[2].frames, w.calls[2].silent}),
            (std::tuple{150'000L, 720u, true}));
  EXPECT_EQ((std::tuple{w.calls[3].time, w.calls[3].frames}), (std::tuple{300'000L, 480u}));
  EXPECT_EQ((std::tuple{w.calls[4].time, w.calls[4].frames, w.calls[4].silent}),
            (std::tuple{400'000L, 480u, false}));
  EXPECT_EQ((std::tuple{w.calls[5].time, w.calls[5].frames, w.calls[5].silent}),
            (std::tuple{500'000L, 480u, true}));
  // A packet without data that is not flagged silent is refused.
  EXPECT_EQ(p.handle_packet({}, 480, 700'000, 0, timeline).error().message,
            "Captured audio packet is invalid");
}

TEST(AudioPlacement, KeptPacketsAndTheEnd) {
  Written w;
  AudioPlacement p(CaptureFormat{false, 0, 48000, 2, 16, 16, 4, false}, w.sink());
  // Before the first frame packets are kept, the oldest dropped beyond 16 MiB.
  const std::uint32_t frames = 240'000;  // 5 s, 960,000 bytes
  const std::int64_t length = 5 * kSecond;
  for (int i = 0; i < 18; ++i) {
    ASSERT_TRUE(p.handle_packet(tone16(frames, 2), frames, i * length, 0, TimelineCopy{}));
  }
  EXPECT_EQ(p.pending_count(), 17u);
  EXPECT_EQ(p.pending_bytes(), 17u * 960'000);
  // The first frame arrives halfway into the last kept packet: everything before it is cut.
  const TimelineCopy timeline{17 * length + length / 2, std::nullopt, {}};
  ASSERT_TRUE(p.handle_packet(tone16(480, 2), 480, 18 * length, 0, timeline));
  EXPECT_EQ(p.pending_count(), 0u);
  ASSERT_EQ(w.calls.size(), 2u);
  EXPECT_EQ(w.calls[0].time, 0);
  EXPECT_EQ(w.calls[0].frames, frames / 2);
  EXPECT_EQ(w.calls[1].time, length / 2);

  // The end: NaN, 0 and negative durations add nothing; a longer one pads in chunks of 4096 frames.
  w.calls.clear();
  const std::int64_t written = p.written();
  for (double d : {std::numeric_limits<double>::quiet_NaN(), 0.0, -3.0}) {
    ASSERT_TRUE(p.finish(d, timeline));
    EXPECT_EQ(p.written(), written);
  }
  EXPECT_TRUE(w.calls.empty());
  const double end = (written + kSecond / 2) / double(kSecond);
  ASSERT_TRUE(p.finish(end, timeline));
  std::uint32_t padded = 0;
  for (const auto& c : w.calls) {
    EXPECT_LE(c.frames, 4096u);
    EXPECT_TRUE(c.silent);
    padded += c.frames;
  }
  EXPECT_EQ(padded, 24'000u);
  // Without its writer the track cannot place anything more.
  p.drop_sink();
  EXPECT_EQ(p.finish(end + 1, timeline).error().message, "Audio encoder is unavailable");
}

// Ten minutes of 44.1 kHz packets of uneven sizes, back to back: each leaves under one output frame
// unwritten, and an appending writer must still end up with the recording's length, level throughout.
TEST(AudioPlacement, AnAppendingWriterKeepsTheTrackLength) {
  const TimelineCopy timeline{0, std::nullopt, {}};
  std::uint64_t appended = 0;
  bool level = true;
  AppendingAudioSink sink(
      [&](std::span<const std::int16_t> s, std::uint32_t frames) -> std::expected<void, ModuleError> {
        appended += frames;
        level = level && std::all_of(s.begin(), s.end(), [&](std::int16_t v) { return v == s[0]; });
        return {};
      });
  AudioPlacement p(CaptureFormat{false, 0, 44100, 1, 16, 16, 2, false},
                   [&](std::span<const std::int16_t> s, std::uint32_t frames, std::int64_t time) {
                     return sink(s, frames, time);
                   });
  std::int64_t position = 0;
  std::uint64_t captured = 0;
  const auto tone = tone16(1000, 1);
  for (std::uint32_t i = 0; captured < 600ull * 44100; ++i) {
    const std::uint32_t frames = 300 + (i * 37) % 700;
    ASSERT_TRUE(p.handle_packet(tone, frames, position, 0, timeline));
    captured += frames;
    position = static_cast<std::int64_t>(captured * kSecond / 44100);
  }
  const double duration = double(captured) / 44100;
  ASSERT_TRUE(p.finish(duration, timeline));
  EXPECT_NEAR(double(sink.appended()), duration * 48000, 1.0);
  EXPECT_EQ(appended, sink.appended());
  EXPECT_TRUE(level);  // the frames that close the gaps repeat the tone, no zero clicks
}

// Back-to-back 48 kHz packets whose lengths are no whole number of 100 ns (1 frame is 208.3): every
// captured frame is written once, in order, none lost at a packet's end and none repeated.
TEST(AudioPlacement, PacketsOfAnyLengthLoseNoFrame) {
  const TimelineCopy timeline{0, std::nullopt, {}};
  std::vector<std::int16_t> out;
  AudioPlacement p(CaptureFormat{false, 0, 48000, 1, 16, 16, 2, false},
                   [&](std::span<const std::int16_t> s, std::uint32_t, std::int64_t) {
                     for (std::size_t i = 0; i < s.size(); i += 2) out.push_back(s[i]);
                     return std::expected<void, ModuleError>{};
                   });
  std::uint64_t captured = 0;
  for (std::uint32_t frames : {1u, 101u, 2u, 479u, 3u, 1000u, 274u, 2129u, 1u, 1u, 17u}) {
    std::vector<std::uint8_t> ramp(std::size_t{frames} * 2);
    for (std::uint32_t i = 0; i < frames; ++i) {
      const auto v = static_cast<std::int16_t>((captured + i) % 10'000);  // survives 16-bit scaling
      std::memcpy(&ramp[std::size_t{i} * 2], &v, 2);
    }
    const auto position = static_cast<std::int64_t>(captured * kSecond / 48000);
    ASSERT_TRUE(p.handle_packet(ramp, frames, position, 0, timeline));
    captured += frames;
  }
  ASSERT_EQ(out.size(), captured);
  for (std::size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], static_cast<std::int16_t>(i % 10'000)) << i;
}

TEST(AudioSource, Selection) {
  using platform::AudioSourceInfo;
  platform::AudioSources sources;
  sources.sources = {{"out.monitor", "Monitor of Speakers", true},
                     {"usb-pro", "HD Webcam Pro", false},
                     {"usb", "HD Webcam", false},
                     {"äussere", "ÄUSSERES Mikrofon", false}};
  sources.default_source = "usb-pro";
  sources.default_sink_monitor = "out.monitor";
  struct Case {
    const char* name;
    std::optional<std::string> id, label;
    std::string chosen;
  };
  const Case cases[] = {
      {"id", "usb", std::nullopt, "usb"},
      {"a monitor's id is no microphone", "out.monitor", std::nullopt, "usb-pro"},
      {"stale id, live name", "gone", "hd webcam", "usb"},
      {"equal name wins over the first containing one", std::nullopt, "HD WEBCAM", "usb"},
      {"containing name", std::nullopt, "Webcam", "usb-pro"},
      {"name containing the device's", std::nullopt, "My HD Webcam Pro 2", "usb-pro"},
      {"full case mapping", std::nullopt, "äusseres mikrofon", "äussere"},
      {"blank id and name", "  ", " ", "usb-pro"},
      {"unknown name", std::nullopt, "nothing", "usb-pro"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto chosen = select_audio_source(AudioSourceKind::Microphone, c.id, c.label, sources);
    ASSERT_TRUE(chosen) << chosen.error().message;
    EXPECT_EQ(*chosen, c.chosen);
  }
  EXPECT_EQ(*select_audio_source(AudioSourceKind::SystemAudio, std::nullopt, std::nullopt, sources),
            "out.monitor");
  // A default input that is a monitor means no default microphone.
  sources.default_source = "out.monitor";
  auto none = select_audio_source(AudioSourceKind::Microphone, std::nullopt, std::nullopt, sources);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().code, "CONFIGURATION_ERROR");
  EXPECT_EQ(none.error().message.rfind("No active microphone is available: ", 0), 0u);
  sources.default_sink_monitor.clear();
  EXPECT_EQ(select_audio_source(AudioSourceKind::SystemAudio, std::nullopt, std::nullopt, sources)
                .error()
                .message.rfind("No active system audio output is available: ", 0),
            0u);
}

}  // namespace
}  // namespace kestrova
