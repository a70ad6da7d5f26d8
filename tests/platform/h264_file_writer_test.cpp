// The H.264 writer's rate control, read back from its files and x264's own summary: with a quality floor
// an easy scene (a light page scrolling) is kept at that quality instead of being spent down to
// quantiser 0 under the average bitrate, and a scene that needs more than the bitrate (noise) is held
// to it.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/media/h264_file_writer.h"
#include "support/temp_dir.h"
#include "support/xvfb_server.h"  // run_command

extern "C" {
#include <libavutil/log.h>
}

namespace kestrova {
namespace {

// x264's closing summary ("frame P:... Avg QP:12.34 ...") comes through FFmpeg's log.
std::mutex log_mutex;
std::string log_text;

void keep_log(void* avcl, int level, const char* format, va_list args) {
  if (level > AV_LOG_INFO) return;
  char line[1024];
  int prefix = 1;
  av_log_format_line(avcl, level, format, args, line, sizeof line, &prefix);
  std::lock_guard lock(log_mutex);
  log_text += line;
}

constexpr int kWidth = 640, kHeight = 360, kFps = 60, kFrames = 120;

enum class Scene { ScrollingPage, Noise };

// Dark strokes of "text" on a light page, scrolled 4 rows a frame; or fresh noise every frame.
void draw(Scene scene, int t, std::vector<std::uint8_t>& bgra, std::mt19937& random) {
  for (int y = 0; y < kHeight; ++y) {
    const int page_y = y + 4 * t;
    for (int x = 0; x < kWidth; ++x) {
      std::uint8_t* p = &bgra[(std::size_t(y) * kWidth + x) * 4];
      std::uint8_t v;
      if (scene == Scene::Noise) {
        v = static_cast<std::uint8_t>(random());
      } else {
        const bool line = page_y % 20 < 11 && x > 20 && x < kWidth - 40;
        const bool ink = line && ((x * 7 + (page_y / 20) * 13) % 11 < 3 || (page_y % 20 == 9 && x % 9 < 6));
        v = ink ? 0x30 : 0xf4;
      }
      p[0] = p[1] = p[2] = v;
      p[3] = 255;
    }
  }
}

struct Encoded {
  std::uintmax_t bytes = 0;
  std::optional<double> p_frame_qp;  // x264's average quantiser of its P frames
  std::string probe;                 // ffprobe's codec, profile and frame count
};

Encoded encode(const std::filesystem::path& path, Scene scene, std::uint64_t bitrate,
               std::optional<int> quality_floor) {
  {
    std::lock_guard lock(log_mutex);
    log_text.clear();
  }
  platform::H264FileConfig config;
  config.path = path.string();
  config.width = kWidth;
  config.height = kHeight;
  config.frame_rate = kFps;
  config.bitrate = bitrate;
  config.quality_floor = quality_floor;
  auto writer = platform::H264FileWriter::open(config);
  EXPECT_TRUE(writer) << writer.error();
  if (!writer) return {};
  std::vector<std::uint8_t> frame(std::size_t(kWidth) * kHeight * 4);
  std::mt19937 random(7);
  const std::int64_t tick = 10'000'000 / kFps;
  for (int t = 0; t < kFrames; ++t) {
    draw(scene, t, frame, random);
    auto written = (*writer)->write_frame(frame.data(), std::size_t(kWidth) * 4, t * tick);
    EXPECT_TRUE(written) << written.error();
  }
  auto finished = (*writer)->finish(kFrames * tick);
  EXPECT_TRUE(finished) << finished.error();
  writer->reset();

  Encoded e;
  e.bytes = std::filesystem::file_size(path);
  std::lock_guard lock(log_mutex);
  std::smatch m;
  if (std::regex_search(log_text, m, std::regex(R"(frame P:\s*\d+\s+Avg QP:\s*([0-9.]+))")))
    e.p_frame_qp = std::stod(m[1]);
  auto probe =
      test::run_command({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v", "-show_entries",
                         "stream=codec_name,profile,nb_read_frames", "-of", "csv=p=0", path.string()});
  e.probe = probe.out;
  return e;
}

class H264RateControl : public ::testing::Test {
 protected:
  void SetUp() override { av_log_set_callback(keep_log); }
  void TearDown() override { av_log_set_callback(av_log_default_callback); }
  test::TempDir dir;
};

TEST_F(H264RateControl, AQualityFloorKeepsAnEasySceneSmall) {
  const std::uint64_t bitrate = 50'000'000;  // the recorder's least
  const Encoded average = encode(dir.path() / "average.mp4", Scene::ScrollingPage, bitrate, std::nullopt);
  const Encoded floored = encode(dir.path() / "floored.mp4", Scene::ScrollingPage, bitrate, 28);
  for (const Encoded* e : {&average, &floored}) EXPECT_EQ(e->probe, "h264,High,120\n");
  ASSERT_TRUE(average.p_frame_qp && floored.p_frame_qp);
  // The average bitrate alone spends everything at the finest quantisers; the floor holds near its
  // own, and the file is smaller by a third at least.
  EXPECT_LT(*average.p_frame_qp, 10.0) << *average.p_frame_qp;
  EXPECT_GE(*floored.p_frame_qp, 20.0) << *floored.p_frame_qp;
  EXPECT_LT(floored.bytes * 3 / 2, average.bytes) << floored.bytes << " against " << average.bytes;
}

TEST_F(H264RateControl, TheBitrateStaysTheCeilingUnderAQualityFloor) {
  // Noise needs far more than 2 Mbit/s at that quality: the file holds two seconds at the ceiling plus
  // at most one buffer (one second) more.
  const std::uint64_t bitrate = 2'000'000;
  const Encoded noise = encode(dir.path() / "noise.mp4", Scene::Noise, bitrate, 28);
  EXPECT_EQ(noise.probe, "h264,High,120\n");
  const double seconds = double(kFrames) / kFps;
  EXPECT_LE(double(noise.bytes) * 8, double(bitrate) * (seconds + 1)) << noise.bytes;
  EXPECT_GE(double(noise.bytes) * 8, double(bitrate) * seconds / 2) << noise.bytes;
}

}  // namespace
}  // namespace kestrova
