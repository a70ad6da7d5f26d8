#pragma once
// PSNR of a recording of the moving scene (moving_scene.h) against what the screen really showed. Each
// decoded frame is matched to the scene frame it shows (its offset, found on a grid of luma samples),
// which is rebuilt exactly and turned to 4:2:0 as the recorder does (BT.601 limited range, each chroma
// sample the mean of its 2 x 2 block); the squared errors of every frame are summed per plane. Frames a
// recorder missed cost nothing here: that is what frames kept counts. A recorder that grabs the same
// screen twice keeps a frame that shows nothing new, which `distinct` leaves out.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "moving_scene.h"
#include "platform/io/fd.h"
#include "platform/media/bgra_to_i420.h"

extern char** environ;

namespace kestrova::bench {

struct ScenePsnr {
  double y = 0, u = 0, v = 0;
  double all = 0;  // over the samples of all three planes, as ffmpeg's psnr filter's "average"
  long frames = 0;
  long distinct = 0;  // frames that show another scene frame than the one before them
};

namespace scene_psnr_detail {

struct Planes {
  explicit Planes(int w, int h)
      : w(w), h(h), y(std::size_t(w) * h), u(std::size_t(w / 2) * (h / 2)), v(u.size()) {}
  platform::I420Planes view() {
    return {y.data(), std::size_t(w), u.data(), std::size_t(w / 2), v.data(), std::size_t(w / 2)};
  }
  int w, h;
  std::vector<std::uint8_t> y, u, v;
};

inline double squared_error(const std::vector<std::uint8_t>& a, const std::uint8_t* b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const int d = int(a[i]) - int(b[i]);
    sum += d * d;
  }
  return sum;
}

// ffmpeg decoding `video` to raw yuv420p on a pipe, read as it comes (a file of it would take about
// 190 MB a second of 1080p60).
class Decoder {
 public:
  explicit Decoder(const std::filesystem::path& video) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    platform::UniqueFd write_end(ends[1]);
    out_ = platform::UniqueFd(ends[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
    std::vector<std::string> words{"ffmpeg", "-nostdin", "-v",       "error",   "-i", video.string(),
                                   "-f",     "rawvideo", "-pix_fmt", "yuv420p", "-"};
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "ffmpeg", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Decoder() {
    out_.reset();  // a decoder still writing ends on the closed pipe
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Fills `bytes` whole; false at the end of the output.
  bool read(std::vector<std::uint8_t>& bytes) {
    std::size_t got = 0;
    while (pid_ > 0 && got < bytes.size()) {
      const ssize_t n = ::read(out_.get(), bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return pid_ > 0;
  }

 private:
  platform::UniqueFd out_;
  pid_t pid_ = -1;
};

inline double psnr_of(double sse, double samples) {
  return sse <= 0 ? std::numeric_limits<double>::infinity() : 10 * std::log10(255.0 * 255.0 * samples / sse);
}

}  // namespace scene_psnr_detail

// Zero frames when the video cannot be read.
inline ScenePsnr scene_psnr(const std::filesystem::path& video, int width, int height) {
  using scene_psnr_detail::Planes;
  const int pw = width + kScenePeriod, ph = height + kScenePeriod;
  std::vector<std::uint8_t> picture(std::size_t(pw) * ph * 4);
  for (int y = 0; y < ph; ++y)
    for (int x = 0; x < pw; ++x) scene_texel(x, y, &picture[(std::size_t(y) * pw + x) * 4]);
  Planes whole(pw, ph);
  platform::convert_bgra_to_i420(picture.data(), std::size_t(pw) * 4, pw, ph, whole.view());

  scene_psnr_detail::Decoder decoder(video);
  Planes got(width, height), want(width, height);
  std::vector<std::uint8_t> shown(std::size_t(width) * height * 4);
  double sse[3] = {0, 0, 0};
  ScenePsnr out;
  long built = -1, previous = -1;
  while (decoder.read(got.y) && decoder.read(got.u) && decoder.read(got.v)) {
    // The scene frame (one period of them) whose luma is nearest on a grid of samples.
    long best = 0;
    double best_error = std::numeric_limits<double>::max();
    for (long f = 0; f < kScenePeriod; ++f) {
      const SceneOffset o = scene_offset(f);
      double error = 0;
      for (int y = 7; y < height; y += 61)
        for (int x = 5; x < width; x += 59)
          error += std::abs(int(got.y[std::size_t(y) * width + x]) -
                            int(whole.y[std::size_t(y + o.dy) * pw + x + o.dx]));
      if (error < best_error) {
        best_error = error;
        best = f;
      }
    }
    out.distinct += best != previous;
    previous = best;
    if (best != built) {
      const SceneOffset o = scene_offset(best);
      for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = &picture[(std::size_t(y + o.dy) * pw + o.dx) * 4];
        std::copy(row, row + std::size_t(width) * 4, &shown[std::size_t(y) * width * 4]);
      }
      platform::convert_bgra_to_i420(shown.data(), std::size_t(width) * 4, width, height, want.view());
      built = best;
    }
    sse[0] += scene_psnr_detail::squared_error(want.y, got.y.data());
    sse[1] += scene_psnr_detail::squared_error(want.u, got.u.data());
    sse[2] += scene_psnr_detail::squared_error(want.v, got.v.data());
    ++out.frames;
  }
  if (out.frames == 0) return out;
  const double luma = double(got.y.size()) * out.frames, chroma = double(got.u.size()) * out.frames;
  out.y = scene_psnr_detail::psnr_of(sse[0], luma);
  out.u = scene_psnr_detail::psnr_of(sse[1], chroma);
  out.v = scene_psnr_detail::psnr_of(sse[2], chroma);
  out.all = scene_psnr_detail::psnr_of(sse[0] + sse[1] + sse[2], luma + 2 * chroma);
  return out;
}

}  // namespace kestrova::bench
