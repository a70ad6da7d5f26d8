/*
 * Encodes small synthetic pictures and tones into files in a temporary folder, then judges the
 * result from outside with ffprobe, ffmpeg and grep rather than by the encoder's own word. A test
 * starts an encoder from a config, sends frames and perhaps sound, and calls finish before it
 * reads the file, since an MP4 is not readable until its end is written. Refused input, a failed
 * start and a full disk come back as error values, and the tests check these too. The muxer's
 * choice by file name is checked without encoding anything.
 */
#include "platform/media/video_encoder.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>
#include <sstream>

#include "support/media_fixtures.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace kestrova::platform {
namespace {

// Every byte is filled with the level first, then each fourth one is set to 255, so the picture is
// opaque grey in a four-byte layout: 64 × 48 gives 12288 bytes.
std::vector<std::uint8_t> grey_frame(std::uint32_t w, std::uint32_t h, std::uint8_t level) {
  std::vector<std::uint8_t> bgra(std::size_t{w} * h * 4, level);
  for (std::size_t i = 3; i < bgra.size(); i += 4) bgra[i] = 255;
  return bgra;
}

// ffprobe's packets of one stream: "pts,duration" per line.
std::vector<std::string> packets(const std::filesystem::path& file, const char* stream) {
  // The exit code is not looked at: a file that ffprobe cannot read shows up as too few lines, so
  // callers check the size before they index.
  const auto r = test::run_command({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                                    "packet=pts,duration", "-of", "csv=p=0", file.string()});
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Gives ffprobe's raw text, final newline included: comparisons must carry the "\n", while
// std::stod simply stops at it.
std::string probe(const std::filesystem::path& file, const char* stream, const char* entries) {
  return test::run_command({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", entries,
                            "-of", "csv=p=0", file.string()})
      .out;
}

TEST(VideoEncoder, AFrameOfTheWrongSizeIsRefused) {
  test::TempDir dir;
  auto encoder = start_video_encoder({dir.path() / "out.mp4", 2, 2, 30, 1'000'000, false});
  ASSERT_TRUE(encoder) << encoder.error();
  // 2 × 2 pixels at 4 bytes each make the 16 bytes expected; 8 is half a frame.
  const auto sent = (*encoder)->send_frame(std::vector<std::uint8_t>(8));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "frame is 8 bytes, expected 16");
}

// One colour sent in each layout the encoder takes reads back as that colour; a frame of another layout's
// size is refused.
TEST(VideoEncoder, EveryLayoutEncodesTheSamePicture) {
  // Both sides are even, so each chroma plane is exactly a quarter of the luma: 3072 + 768 + 768 =
  // 4608 bytes, against 12288 for the packed layouts.
  constexpr std::uint32_t w = 64, h = 48;
  constexpr std::uint8_t r = 200, g = 100, b = 50;
  const auto packed = [&](std::array<std::uint8_t, 4> pixel) {
    std::vector<std::uint8_t> frame(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < frame.size(); i += 4) std::copy(pixel.begin(), pixel.end(), &frame[i]);
    return frame;
  };
  // BT.601 limited range, as the encoder's own conversion.
  std::vector<std::uint8_t> i420(frame_byte_size(FramePixels::I420, w, h));
  // 4224 is 16 × 256 for the black level plus 128 to round: (13200 + 12900 + 1250 + 4224) >> 8 =
  // 123. In the chroma sums 32896 is 128 × 256 + 128, which also keeps them positive before the
  // shift: U is 23496 >> 8 = 91, V is 44996 >> 8 = 175.
  std::fill_n(i420.begin(), w * h, static_cast<std::uint8_t>((66 * r + 129 * g + 25 * b + 4224) >> 8));
  std::fill_n(i420.begin() + w * h, w * h / 4,
              static_cast<std::uint8_t>((112 * b - 74 * g - 38 * r + 32896) >> 8));
  // V starts after the luma and U planes: 3072 × 5 / 4 = 3840.
  std::fill_n(i420.begin() + w * h * 5 / 4, w * h / 4,
              static_cast<std::uint8_t>((112 * r - 94 * g - 18 * b + 32896) >> 8));
  const std::vector<std::pair<FramePixels, std::vector<std::uint8_t>>> cases = {
      {FramePixels::Bgra, packed({b, g, r, 255})},
      {FramePixels::Rgba, packed({r, g, b, 255})},
      {FramePixels::I420, i420},
  };
  test::TempDir dir;
  for (const auto& [pixels, frame] : cases) {
    SCOPED_TRACE(static_cast<int>(pixels));
    const auto path = dir.path() / ("layout-" + std::to_string(static_cast<int>(pixels)) + ".mp4");
    EncoderConfig config{path, w, h, 30, 1'000'000, false};
    config.pixels = pixels;
    auto encoder = start_video_encoder(config);
    ASSERT_TRUE(encoder) << encoder.error();
    // A size that is right for another layout proves the check follows config.pixels: 12288 bytes
    // for I420, 4608 for the packed ones. The sends after it show that a refusal does not end the
    // encoding.
    const std::size_t other = pixels == FramePixels::I420 ? std::size_t{w} * h * 4 : i420.size();
    const auto refused = (*encoder)->send_frame(std::vector<std::uint8_t>(other));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), fmt::format("frame is {} bytes, expected {}", other, frame.size()));
    ASSERT_TRUE((*encoder)->send_frame(frame));
    // The same picture by the shared road becomes frame 1, so the loop below checks both ways of
    // sending.
    ASSERT_TRUE((*encoder)->send_shared_frame(std::make_shared<const std::vector<std::uint8_t>>(frame)));
    const auto done = (*encoder)->finish([] { return false; });
    ASSERT_TRUE(done) << done.error().failure();
    for (const int index : {0, 1}) {
      const auto decoded = test::ffmpeg_frame(path, index);
      ASSERT_EQ(decoded.size(), std::size_t{w} * h * 4);
      // Row 24, column 32, byte 6272. The decoded frame is BGRA, hence blue first; the margin of 4
      // takes up the rounding to limited range and the lossy coding.
      const std::size_t middle = (std::size_t{h} / 2 * w + w / 2) * 4;
      EXPECT_NEAR(decoded[middle], b, 4);
      EXPECT_NEAR(decoded[middle + 1], g, 4);
      EXPECT_NEAR(decoded[middle + 2], r, 4);
    }
  }
}

// Frames are 1/30 s apart in 100 ns ticks; the sound starts after the first frame's hold; a name without
// a known ending is still an MP4, and the bitrate has a floor.
TEST(VideoEncoder, WritesFramesAndSoundAtTheirTicks) {
  test::TempDir dir;
  const auto path = dir.path() / "clip";  // no ending: the muxer is named, not guessed
  auto encoder = start_video_encoder({path, 64, 48, 30, 50'000, true});
  ASSERT_TRUE(encoder) << encoder.error();
  std::vector<std::int16_t> second(48'000 * 2);
  for (std::size_t i = 0; i < 48'000; ++i) {
    second[i * 2] = second[i * 2 + 1] =
        static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 440 * i / 48'000.0));
  }
  // The sound goes in before any frame, so its place in the file must come from the start time
  // given here, not from the order of the calls.
  ASSERT_TRUE((*encoder)->send_audio(second, 1.0 / 30));
  // 31 frames last 31/30 s, just as long as the 1/30 s hold plus the second of sound. The last
  // level is 30 × 8 = 240, still within a byte.
  for (int i = 0; i < 31; ++i) {
    auto frame = (*encoder)->try_take_buffer().value_or(std::vector<std::uint8_t>{});
    frame = grey_frame(64, 48, static_cast<std::uint8_t>(i * 8));
    ASSERT_TRUE((*encoder)->send_frame(std::move(frame)));
  }
  const auto done = (*encoder)->finish([] { return false; });
  ASSERT_TRUE(done) << done.error().failure();

  EXPECT_EQ(probe(path, "v:0", "stream=codec_name,width,height"), "h264,64,48\n");
  EXPECT_EQ(probe(path, "a:0", "stream=codec_name,sample_rate,channels"), "aac,48000,2\n");
  EXPECT_NE(test::run_command({"ffprobe", "-v", "error", "-show_entries", "format=format_name", "-of",
                               "csv=p=0", path.string()})
                .out.find("mp4"),
            std::string::npos);
  const auto video = packets(path, "v:0");
  ASSERT_EQ(video.size(), 31u);
  EXPECT_EQ(video[0], "0,333333");
  // Three whole periods of 333333 ticks make 999999; rounding 3/30 s by itself would give 1000000.
  EXPECT_EQ(video[3], "999999,333333");
  // The sound starts at 1/30 s (the muxer writes the offset): its first packet comes the AAC encoder's
  // 1024 frames of priming before that.
  const auto audio_start = probe(path, "a:0", "stream=start_time");
  // 1024 / 48000 is 0.02133 s, so the start read is about 0.0120 s. The margin is one sample plus
  // a microsecond for ffprobe's six decimals.
  EXPECT_NEAR(std::stod(audio_start) + 1024 / 48'000.0, 333'333 / 1e7, 1.0 / 48'000 + 1e-6);
  const auto audio_length = probe(path, "a:0", "stream=duration");
  // AAC packs sound in blocks of 1024 samples, so the length may be off by up to one block, about
  // 0.021 s.
  EXPECT_NEAR(std::stod(audio_length), 1.0, 1024.0 / 48'000);
  // x264 writes its settings into the stream: the 50 kbit/s asked for became 100.
  const auto strings = test::run_command({"grep", "-a", "-o", "bitrate=[0-9]*", path.string()}).out;
  EXPECT_EQ(strings, "bitrate=100\n");
}

// A handle dropped without finishing leaves a file no player takes, and its thread is gone.
TEST(VideoEncoder, DroppedWithoutFinishingLeavesAnUnfinishedFile) {
  test::TempDir dir;
  const auto path = dir.path() / "dropped.mp4";
  {
    // The inner scope destroys the encoder before ffprobe opens the file. An MP4 without its
    // index, which is written on finishing, cannot be opened.
    auto encoder = start_video_encoder({path, 64, 48, 30, 1'000'000, false});
    ASSERT_TRUE(encoder) << encoder.error();
    for (int i = 0; i < 10; ++i) ASSERT_TRUE((*encoder)->send_frame(grey_frame(64, 48, 100)));
  }
  EXPECT_NE(test::run_command({"ffprobe", "-v", "error", path.string()}).exit_code, 0);
}

TEST(VideoEncoder, StartErrorsAreReported) {
  test::TempDir dir;
  // An existing file is refused rather than overwritten, and a missing parent folder is not
  // created.
  const auto taken = dir.path() / "taken.mp4";
  std::ofstream(taken) << "x";
  for (const auto& path : {taken, dir.path() / "no-such-folder" / "a.mp4"}) {
    SCOPED_TRACE(path);
    auto encoder = start_video_encoder({path, 64, 48, 30, 1'000'000, false});
    ASSERT_FALSE(encoder);
    EXPECT_NE(encoder.error(), "");
  }
}

// The disk fills part way: later frames are still taken, and finish answers the write's error.
TEST(VideoEncoder, AFailedWriteIsTheAnswerToFinish) {
  test::TempDir root;
  const std::string disk = root.path().string();
  // The order matters: a mount namespace of its own, then private propagation so that the mount
  // does not reach the system's other namespaces, then the 64 KiB disk. The encoder must start
  // after this, because only threads made later inherit the namespace. Without the rights for it
  // the test is skipped.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("kestrova-small", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "no private tmpfs: " << std::strerror(errno);
  }
  // Declared after root and before the encoder, so on any return the encoder goes first, then the
  // mount, then the folder under it. MNT_DETACH unmounts even if something still holds the disk.
  struct Unmount {
    std::string dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{disk};
  // 50 Mbit/s at 30 frames a second allows about 208 kB a frame, over three times the whole disk.
  auto encoder = start_video_encoder({root.path() / "full.mp4", 320, 240, 30, 50'000'000, false});
  ASSERT_TRUE(encoder) << encoder.error();
  // Noise hardly compresses, so the frames really use that bitrate. The fixed seed repeats the
  // same bytes each run, and the top byte is taken because the low bits of such a generator repeat
  // in short cycles.
  std::uint32_t state = 7;
  for (int i = 0; i < 40; ++i) {
    std::vector<std::uint8_t> noise(320 * 240 * 4);
    for (auto& b : noise) b = static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24);
    ASSERT_TRUE((*encoder)->send_frame(std::move(noise)));
  }
  const auto done = (*encoder)->finish([] { return false; });
  ASSERT_FALSE(done);
  EXPECT_NE(done.error().failure().find("No space left on device"), std::string::npos)
      << done.error().failure();
}

TEST(VideoEncoder, TheMuxerFollowsKnownEndingsOnly) {
  const struct {
    const char* name;
    // The ending is matched without regard to case (a.MOV), and one outside the known set, such as
    // .gif, falls back to mp4 just as no ending does.
    std::string muxer;
  } cases[] = {{"a.mp4", "mp4"}, {"a.MOV", "mov"}, {"a.mkv", "matroska"}, {"clip", "mp4"}, {"a.gif", "mp4"}};
  for (const auto& c : cases) EXPECT_EQ(muxer_for_path(c.name), c.muxer) << c.name;
}

}  // namespace
}  // namespace kestrova::platform
