#pragma once
// Random seeks in a video through the application's decoder: request to frame, in milliseconds, for
// `count` times drawn from a fixed seed over the whole duration. Warm asks one open decoder for them all;
// cold opens a decoder afresh for each (the opening not timed), so nothing it read before helps.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <vector>

#include "platform/media/video_decoder.h"

namespace kestrova::bench {

struct SeekTimes {
  double p50_ms = 0, p95_ms = 0;
  int answered = 0;
};

inline SeekTimes percentiles(std::vector<double> ms) {
  if (ms.empty()) return {};
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 95 / 100], static_cast<int>(ms.size())};
}

enum class SeekStart { Cold, Warm };

inline SeekTimes random_seek_times(const std::filesystem::path& video, SeekStart start = SeekStart::Warm,
                                   int count = 200) {
  auto decoder = platform::open_video_decoder(video);
  if (!decoder) return {};
  std::mt19937 random(7);
  std::uniform_real_distribution<double> at(0, decoder->info().duration);
  std::vector<double> ms;
  for (int i = 0; i < count; ++i) {
    const double seconds = at(random);
    if (start == SeekStart::Cold && i > 0) decoder = platform::open_video_decoder(video);
    if (!decoder) break;
    const auto began = std::chrono::steady_clock::now();
    if (!decoder->request_frame(seconds)) continue;
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count());
  }
  return percentiles(std::move(ms));
}

}  // namespace kestrova::bench
