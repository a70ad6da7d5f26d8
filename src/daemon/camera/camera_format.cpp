/*
 * Picks the native camera format nearest to 1280x720 and the requested rate, and derives frame
 * duration, bit rate and buffer size. choose_camera_format filters with is_usable_camera_format,
 * then ranks what is left with camera_format_score. Nothing is stored between calls, and products
 * are taken in 64 bits so that 32-bit inputs do not wrap.
 */
#include "daemon/camera/camera_format.h"

#include <algorithm>

namespace kestrova {
namespace {

std::uint64_t distance(std::uint64_t a, std::uint64_t b) {
  return a > b ? a - b : b - a;
}

}  // namespace

bool is_usable_camera_format(const CameraFormat& f) {
  return f.width != 0 && f.height != 0 && f.width % 2 == 0 && f.height % 2 == 0 && f.rate_numerator != 0 &&
         f.rate_denominator != 0;
}

// 1920x1080 at 30000/1001 for a request of 30: the rate rounds to 30, and (640 + 360) * 1000 + 0
// gives 1,000,000.
std::uint64_t camera_format_score(const CameraFormat& f, std::uint32_t requested_rate) {
  std::uint64_t rate = f.rate_denominator == 0
                           ? 0
                           : (std::uint64_t{f.rate_numerator} + f.rate_denominator / 2) / f.rate_denominator;
  if (rate == 0) rate = 1;
  rate = std::min<std::uint64_t>(rate, 4'294'967'295ULL);
  return (distance(f.width, 1280) + distance(f.height, 720)) * 1000 + distance(rate, requested_rate);
}

std::optional<CameraFormat> choose_camera_format(const std::vector<CameraFormat>& formats,
                                                 std::uint32_t requested_rate) {
  std::optional<CameraFormat> best;
  std::uint64_t best_score = 0;
  for (const CameraFormat& f : formats) {
    if (!is_usable_camera_format(f)) continue;
    const std::uint64_t score = camera_format_score(f, requested_rate);
    // `!best` is needed because 0 is both the initial best_score and the score of a perfect match.
    if (!best || score < best_score) {
      best = f;
      best_score = score;
    }
  }
  return best;
}

std::int64_t camera_frame_duration(const CameraFormat& f) {
  if (f.rate_numerator == 0) return 1;
  // For 30000/1001 this gives 1001 * 10,000,000 / 30000 = 333,666.
  return std::max<std::int64_t>(std::int64_t{f.rate_denominator} * 10'000'000 / f.rate_numerator, 1);
}

std::uint64_t camera_bitrate(std::uint32_t width, std::uint32_t height) {
  // Compared in pixels, so the product times 8 never overflows: anything above the cap is the cap.
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (pixels > 40'000'000 / 8) return 40'000'000;
  return std::max<std::uint64_t>(pixels * 8, 4'000'000);
}

std::uint32_t camera_frame_bytes(std::uint32_t width, std::uint32_t height) {
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (pixels >= (std::uint64_t{1} << 30)) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(pixels * 4);
}

}  // namespace kestrova
