/*
 * Eases the progress figures shown during an export, tick by tick in a view the caller keeps, and
 * shapes its duration text and output path.
 */
#include "app/video_jobs/export_run.h"

#include <cmath>

#include <fmt/format.h>

namespace kestrova {

void export_progress_tick(ExportProgressView& view, std::uint32_t thousandths,
                          std::optional<double> elapsed) {
  const float f = static_cast<float>(thousandths) / 1000.0f;
  view.fraction = f;
  const float d = view.display_fraction;
  // Within a thousandth the bar snaps to the target, which easing alone would only approach.
  view.display_fraction = std::fabs(f - d) < 0.001f ? f : d + (f - d) * 0.28346872f;
  if (!elapsed || f <= 0.05f) {
    view.remaining.reset();
    return;
  }
  const double e = *elapsed;
  // 10 s at 0.25 gives 10 / 0.25 - 10 = 30 s left.
  double r = std::max(e / static_cast<double>(f) - e, 0.0);
  if (view.remaining) r = *view.remaining + (r - *view.remaining) * 0.1;
  view.remaining = r;
}

std::string export_duration_text(double seconds) {
  const double rounded = std::round(seconds);
  const std::uint64_t s = rounded > 0 ? static_cast<std::uint64_t>(rounded) : 0;
  if (s <= 59) return fmt::format("{}s", s);
  return fmt::format("{}m {}s", s / 60, s % 60);
}

std::filesystem::path export_output_path(std::filesystem::path chosen, bool gif) {
  if (gif && chosen.extension() != ".gif") chosen.replace_extension("gif");
  return chosen;
}

}  // namespace kestrova
