/*
 * Makes test media by running ffmpeg as a child process, and reads back what ffmpeg decodes from a
 * file so that another decoder's output can be compared with it. What it writes goes into one
 * temporary folder, shared by the whole process and created on first use. Generated videos stay
 * there until exit, while a raw frame is deleted once it has been read.
 */
#include "support/media_fixtures.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "support/temp_dir.h"
#include "support/xvfb_server.h"

namespace kestrova::test {

bool run_ffmpeg(const std::vector<std::string>& args, std::string* error, std::chrono::seconds limit) {
  std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto result = run_command(argv, {}, limit);
  if (error) *error = result.err;
  return result.exit_code == 0;
}

const std::filesystem::path& media_fixture_dir() {
  static TempDir* dir = new TempDir();  // removed by the exit handler below
  // A static's initialiser runs once even when several threads call, so the folder is deleted a
  // single time.
  static const bool registered = [] {
    std::atexit([] { delete dir; });
    return true;
  }();
  (void)registered;
  return dir->path();
}

const std::filesystem::path& gop_video(bool with_sound) {
  static std::once_flag made[2];
  static std::filesystem::path paths[2];
  // Each variant is made at most once. A failed run leaves its path empty, and later calls return
  // that empty path without trying again.
  std::call_once(made[with_sound ? 1 : 0], [&] {
    auto& path = paths[with_sound ? 1 : 0];
    path = media_fixture_dir() / (with_sound ? "gop-sound.mp4" : "gop.mp4");
    std::vector<std::string> args{"-f", "lavfi", "-i", "testsrc=size=640x360:rate=30:duration=4:decimals=2"};
    if (with_sound) {
      args.insert(args.end(), {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=4"});
    }
    // 120 frames with key frames at 0 and 60; -sc_threshold 0 stops scene cuts from adding more.
    args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-g", "60", "-keyint_min", "60",
                             "-sc_threshold", "0", "-bf", "2", "-pix_fmt", "yuv420p"});
    if (with_sound) args.insert(args.end(), {"-c:a", "aac", "-shortest"});
    args.push_back(path.string());
    std::string error;
    if (!run_ffmpeg(args, &error)) path.clear();
  });
  return paths[with_sound ? 1 : 0];
}

std::vector<std::uint8_t> ffmpeg_frame(const std::filesystem::path& video, int index,
                                       const std::string& pix_fmt) {
  const auto out = media_fixture_dir() /
                   ("frame-" + std::to_string(index) + "-" + pix_fmt + "-" + video.filename().string());
  // n counts frames from 0. The backslash keeps the comma from ending the filter, and passthrough
  // keeps ffmpeg from duplicating or dropping frames to even out the rate.
  if (!run_ffmpeg({"-i", video.string(), "-vf", "select=eq(n\\," + std::to_string(index) + ")", "-vsync",
                   "passthrough", "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", pix_fmt, out.string()})) {
    return {};
  }
  const auto result = run_command({"cat", out.string()});
  std::filesystem::remove(out);
  return {result.out.begin(), result.out.end()};
}

std::vector<std::int16_t> ffmpeg_pcm(const std::filesystem::path& file) {
  const auto result = run_command({"ffmpeg", "-nostdin", "-v", "error", "-i", file.string(), "-vn", "-f",
                                   "s16le", "-ar", "48000", "-ac", "2", "-"});
  // Two bytes make one sample, so an odd last byte is dropped: 9 bytes give 4 samples.
  std::vector<std::int16_t> pcm(result.out.size() / 2);
  std::memcpy(pcm.data(), result.out.data(), pcm.size() * 2);
  return pcm;
}

// 3 against 250 counts as 247, and two empty buffers give 0.
int max_byte_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  if (a.size() != b.size()) return -1;
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
  return worst;
}

}  // namespace kestrova::test
