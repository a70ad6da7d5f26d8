/*
 * Holds the arithmetic that turns export settings into frame rate, frame count, picture size,
 * bitrate and file path. The functions keep no state and build on one another's results:
 * export_frame_rate yields at least 1, which the functions dividing by it rely on. Unknown preset,
 * resolution and format names fall back to a default instead of failing.
 */
#include "app/video/export_rules.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/video/project/project_folder.h"
#include "app/video/state_file.h"
#include "common/numeric/saturating_cast.h"

namespace kestrova {
namespace {

constexpr std::uint64_t kMaxSide = 4096;
constexpr std::uint64_t kMaxPixels = 4096 * 2160;

// The factor is in bits per pixel per frame; the other two bound the result in megabits per
// second.
struct BitrateRow {
  double factor;
  double low_mbps;
  double high_mbps;
};

BitrateRow bitrate_row(std::string_view preset) {
  if (preset == "social") return {0.07, 8, 16};
  if (preset == "web") return {0.028, 1.5, 4};
  if (preset == "web-low") return {0.018, 0.6, 1.5};
  return {0.15, 12, 100};
}

std::uint32_t rounded_u32(double value) {
  return saturating_cast<std::uint32_t>(std::round(value));
}

}  // namespace

std::chrono::duration<double> frame_interval(double rate) {
  // A rate that is not finite or not positive gives 1/60 s; 1000 is capped to 240.
  if (!std::isfinite(rate) || rate <= 0) return std::chrono::duration<double>(1.0 / 60);
  return std::chrono::duration<double>(1.0 / std::min(rate, 240.0));
}

std::uint32_t export_frame_rate(const ExportSettings& settings) {
  return std::max(parse_frame_rate(settings.frame_rate), 1u);
}

double first_frame_hold(std::uint32_t fps, FirstFrameCard card) {
  return card == FirstFrameCard::Shown ? 1.0 / fps : 0.0;
}

std::uint64_t export_frame_count(double output_length, std::uint32_t fps) {
  std::uint64_t n = saturating_cast<std::uint64_t>(std::floor(output_length * fps));
  const double covered = std::round(static_cast<double>(n) / fps * 1'000'000);
  // Adds a frame when the whole frames fall short of the length, compared in whole microseconds.
  // 2.05 s at 30 fps floors to 61 frames, which cover 2,033,333 of 2,050,000, so 62 are needed.
  // This also mends floating-point loss: 0.29 * 100 comes out just under 29 and floors to 28, then
  // becomes 29.
  if (covered < std::round(output_length * 1'000'000) && n < UINT64_MAX) ++n;
  return std::max<std::uint64_t>(n, 1);
}

FrameSize mp4_output_size(FrameSize canvas, std::string_view resolution) {
  std::uint64_t height = canvas.height;
  if (resolution == "4k")
    height = 2160;
  else if (resolution == "1080p")
    height = 1080;
  else if (resolution == "720p")
    height = 720;
  else if (resolution == "480p")
    height = 480;
  std::uint64_t width =
      rounded_u32(static_cast<double>(canvas.width) / canvas.height * static_cast<double>(height));
  // Even sides upwards; 64 bits, since an odd side at the top of the range would wrap.
  width += width % 2;
  height += height % 2;
  if (width > kMaxSide || height > kMaxSide || width * height > kMaxPixels) {
    const double w = static_cast<double>(width), h = static_cast<double>(height);
    // One factor for both sides keeps the shape. A 2560 x 1080 canvas at "4k" becomes 5120 x 2160;
    // the width limit gives the smallest factor, 0.8, and the result is 4096 x 1728.
    const double s = std::min({kMaxSide / w, kMaxSide / h, std::sqrt(kMaxPixels / (w * h))});
    // Rounds down to even, since rounding up could pass the limit again.
    width = saturating_cast<std::uint32_t>(std::floor(w * s)) & ~1u;
    height = saturating_cast<std::uint32_t>(std::floor(h * s)) & ~1u;
  }
  auto at_least_2 = [](std::uint64_t side) { return static_cast<std::uint32_t>(side < 3 ? 2 : side); };
  return {at_least_2(width), at_least_2(height)};
}

FrameSize gif_output_size(FrameSize canvas, std::string_view resolution) {
  const std::uint32_t cap = resolution == "1080p" ? 1920 : resolution == "480p" ? 854 : 1280;
  // The width is capped but not enlarged: 2560 x 1440 with the default cap gives 1280 x 720, and
  // an 800-wide canvas stays 800.
  const std::uint32_t width = std::min(canvas.width, cap);
  const double height = static_cast<double>(width) * canvas.height / canvas.width;
  return {width, std::max(rounded_u32(height), 1u)};
}

std::uint32_t mp4_bitrate(FrameSize size, std::uint32_t fps, std::string_view quality_preset,
                          CameraTrack camera) {
  const BitrateRow row = bitrate_row(quality_preset);
  const double k = camera == CameraTrack::Opened ? 1.15 : 1.1;
  double mbps = static_cast<double>(size.width) * size.height * fps * row.factor * k / 1'000'000;
  // 1920 x 1080 at 30 fps with "social" and no opened camera computes about 4.79, which is raised
  // to 8. At 60 fps with the fallback row it is about 20.5, inside 12 to 100, and is kept.
  mbps = std::min(row.high_mbps, std::max(row.low_mbps, mbps));
  return rounded_u32(mbps * 1'000'000);
}

std::filesystem::path default_export_path(const std::filesystem::path& project_path,
                                          std::string_view format) {
  const std::string_view extension = format == "gif" ? "gif" : "mp4";
  const std::string name = fmt::format("{}-exported.{}", project_display_name(project_path), extension);
  std::filesystem::path folder = ".";
  // The export goes beside the project folder, not into it. Without such a folder it goes next to
  // the given path, or to the current directory for a bare name.
  if (auto project = find_project_folder(project_path); project && project->has_parent_path()) {
    folder = project->parent_path();
  } else if (project_path.has_parent_path()) {
    folder = project_path.parent_path();
  }
  return folder / name;
}

}  // namespace kestrova
