/*
 * Turns sizes, durations and annotation kinds into what the interface shows. The functions are
 * independent and stateless, and odd input such as a zero size, an infinite duration or an empty
 * list gives a usable default instead of an error. The returned views refer to string literals, so
 * they stay valid.
 */
#include "app/theme/formatters.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace kestrova {

ThumbnailFit fit_within_thumbnail_box(std::uint32_t width, std::uint32_t height, std::uint32_t box_width,
                                      std::uint32_t box_height) {
  const double w = std::max<std::uint32_t>(width, 1), h = std::max<std::uint32_t>(height, 1);
  const std::uint32_t box_w = std::clamp<std::uint32_t>(box_width, 1, 200);
  const std::uint32_t box_h = std::clamp<std::uint32_t>(box_height, 1, 140);
  // The 1.0 keeps small images from being enlarged. For 1000 x 100 in a 200 x 140 box the factor
  // is 0.2, giving 200 x 20; the height is then raised to 48 and the last result is false, as the
  // proportions no longer hold.
  const double f = std::min({box_w / w, box_h / h, 1.0});
  const auto fitted_w = static_cast<std::uint32_t>(std::floor(w * f));
  const auto fitted_h = static_cast<std::uint32_t>(std::floor(h * f));
  // The minimum shrinks with a small box, because clamp requires its lower bound not to exceed its
  // upper one.
  const std::uint32_t min_w = std::min<std::uint32_t>(48, box_w), min_h = std::min<std::uint32_t>(48, box_h);
  return ThumbnailFit{std::clamp(fitted_w, min_w, box_w), std::clamp(fitted_h, min_h, box_h),
                      fitted_w >= min_w && fitted_h >= min_h};
}

// A duration that is not a finite number shows as zero; the arithmetic stays in doubles, since converting
// an infinite or very large value to an integer is undefined.
std::string format_duration_clock(double seconds) {
  if (!std::isfinite(seconds) || !(seconds > 0)) seconds = 0;  // also -0, which would print as "-0"
  // Both parts are rounded down: 125.9 gives "2:05". Hours are not split off, so 3600 gives
  // "60:00".
  return fmt::format("{:.0f}:{:02.0f}", std::floor(seconds / 60), std::floor(std::fmod(seconds, 60)));
}

std::string format_duration_short(double seconds) {
  if (!std::isfinite(seconds)) seconds = 0;
  // Rounds to tenths, so 12.34 gives "12.3s".
  if (seconds < 60) return fmt::format("{}s", std::round(seconds * 10) / 10);
  // Whole seconds first, so 119.6 s reads "2m0s", never "1m60s".
  const double total = std::round(seconds);
  return fmt::format("{:.0f}m{:.0f}s", std::floor(total / 60), std::fmod(total, 60));
}

std::string_view annotation_kind_name(AnnotationKind kind) {
  switch (kind) {
    case AnnotationKind::Pen:
      return "pen";
    case AnnotationKind::Highlight:
      return "highlight";
    case AnnotationKind::Rectangle:
      return "rectangle";
    case AnnotationKind::Circle:
      return "circle";
    case AnnotationKind::Line:
      return "line";
    case AnnotationKind::Arrow:
      return "arrow";
    case AnnotationKind::Text:
      return "text";
    case AnnotationKind::Number:
      return "number";
    case AnnotationKind::Redact:
      return "redact";
  }
  // Reached just for a value that matches no enumerator. The switch has no default, which lets
  // compilers warn when a new kind is not handled.
  return "pen";
}

std::string_view kind_name_text(std::span<const AnnotationKind> annotations) {
  // The first annotation alone decides the name; the check also keeps front() from being called on
  // an empty span.
  return annotations.empty() ? "pen" : annotation_kind_name(annotations.front());
}

std::string_view default_music_folder_text() {
  return "music";
}
std::string_view default_cursor_text() {
  return "cursor";
}

}  // namespace kestrova
