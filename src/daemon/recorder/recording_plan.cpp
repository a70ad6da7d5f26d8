/*
 * Turns display modes, start options and capture sizes into the numbers a recording runs on, each
 * worked out from the ones before it. The session builds the display list, resolves the target on
 * it, caps the frame rate by that display's refresh rate, then derives the geometry, from which
 * bitrate and H.264 level follow. No state is kept between calls, so the order matters only
 * because each result feeds the next. Sums and products that could overflow are widened, saturated
 * or checked, so an oversized request ends in an error or a clamped value instead of wrapping
 * round.
 */
#include "daemon/recorder/recording_plan.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/expected.h"
#include "daemon/capture/image_files.h"
#include "daemon/recorder/input_tracker.h"

namespace kestrova {
namespace {

// Casting an out-of-range double to an integer is undefined behaviour, so both ends are pinned
// before the cast: 3e9 gives 2147483647. NaN passes neither comparison and needs its own exit.
std::int32_t round_to_i32(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);  // halves away from zero
  if (r <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (r >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(r);
}

bool fits_i32(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

// Empty only for an empty list. resolve_recording_target dereferences the result unchecked and
// relies on having refused an empty list first.
std::optional<RecordingDisplay> primary_or_first(const std::vector<RecordingDisplay>& displays) {
  for (const auto& d : displays) {
    if (d.primary) return d;
  }
  if (displays.empty()) return std::nullopt;
  return displays.front();
}

// Limits of one H.264 level, with sizes counted in macroblocks of 16x16 pixels.
struct LevelLimits {
  std::uint32_t level;
  std::uint64_t max_mbs_per_second;
  std::uint64_t max_frame_mbs;
  std::uint64_t max_bitrate;
};
constexpr LevelLimits kLevels[] = {
    {52, 2'073'600, 36'864, 300'000'000},
    {60, 4'177'920, 139'264, 300'000'000},
    {61, 8'355'840, 139'264, 600'000'000},
    {62, 16'711'680, 139'264, 1'000'000'000},
};

// Pins an overflowing product at the maximum, so a later "<= limit" test fails; a wrapped product
// could come out small and pass.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return std::numeric_limits<std::uint64_t>::max();
  return out;
}

}  // namespace

std::uint32_t refresh_rate_of_mode(std::uint64_t dot_clock, std::uint32_t htotal, std::uint32_t vtotal) {
  std::uint64_t pixels = std::uint64_t{htotal} * vtotal;
  // Either total being 0 would mean a division by zero below.
  if (pixels == 0) return 60;
  // 148,500,000 over 2200 x 1125 is exactly 60; 148,352,000 over the same total is 59.94 and also
  // rounds to 60.
  auto rate = static_cast<std::uint64_t>(std::llround(double(dot_clock) / double(pixels)));
  if (rate <= 1 || rate > std::numeric_limits<std::uint32_t>::max()) return 60;
  return static_cast<std::uint32_t>(rate);
}

std::vector<RecordingDisplay> make_recording_displays(const std::vector<DisplayInfo>& monitors,
                                                      const std::vector<std::uint32_t>& refresh_rates) {
  std::vector<RecordingDisplay> out;
  out.reserve(monitors.size());
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    RecordingDisplay d;
    d.name = monitors[i].device_name;
    d.monitor = monitors[i].monitor;
    d.bounds = monitors[i].rect;
    d.number = static_cast<std::int32_t>(i + 1);
    // Rates are paired with monitors by index, so both lists must be in the same order.
    std::uint32_t rate = i < refresh_rates.size() ? refresh_rates[i] : 60;
    d.refresh_rate = rate <= 1 ? 60 : rate;
    d.primary = monitors[i].primary;
    out.push_back(std::move(d));
  }
  return out;
}

std::expected<RecordingTarget, ModuleError> resolve_recording_target(
    const RecordingOptions& options, const std::vector<RecordingDisplay>& displays,
    std::optional<ScreenRect> window_rect) {
  if (displays.empty()) return std::unexpected(ModuleError::configuration_error("No display was found"));
  RecordingTarget target;
  // A window wins over an area, and an area over a display id; the later options are not looked at
  // once an earlier one is set.
  if (options.window_id) {
    if (!window_rect) {
      return std::unexpected(ModuleError::configuration_error("The window to record is no longer open"));
    }
    target.kind = TargetKind::Window;
    target.window = *options.window_id;
    // The display holding most of the window, as the nearest-monitor rule picks it.
    std::int64_t best_area = 0;
    std::optional<RecordingDisplay> best;
    for (const auto& d : displays) {
      ScreenRect common = intersect(d.bounds, *window_rect);
      std::int64_t area = common.empty() ? 0 : common.width() * common.height();
      // Strictly greater: when two displays hold equal parts of the window, the earlier one in the
      // list stays. A window that overlaps no display leaves `best` empty and falls back to the
      // primary or first.
      if (area > best_area) {
        best_area = area;
        best = d;
      }
    }
    target.display = best ? *best : *primary_or_first(displays);
    return target;
  }
  if (options.area) {
    const RecordingArea& a = *options.area;
    std::int64_t right = std::int64_t{a.x} + a.width;
    std::int64_t bottom = std::int64_t{a.y} + a.height;
    for (const auto& d : displays) {
      if (!fits_i32(right) || !fits_i32(bottom)) break;
      // Right and bottom edges are exclusive, so on a display spanning 0 to 1920 an area at x 1800
      // may be 120 wide but not 121. Zero or negative sizes are not caught here;
      // display_video_geometry refuses them.
      if (d.bounds.left <= a.x && d.bounds.top <= a.y && right <= d.bounds.right &&
          bottom <= d.bounds.bottom) {
        target.display = d;
        return target;
      }
    }
    return std::unexpected(
        ModuleError::configuration_error("The recording area must be contained by one display"));
  }
  if (options.display_id) {
    for (const auto& d : displays) {
      if (d.number == *options.display_id) {
        target.display = d;
        return target;
      }
    }
    return std::unexpected(
        ModuleError::configuration_error(fmt::format("Display {} was not found", *options.display_id)));
  }
  target.display = *primary_or_first(displays);
  return target;
}

// A 144 Hz display asked for 60 gives 60, a 60 Hz one asked for 120 gives 60. A request of 0 stays
// 0, which frame_interval_for handles.
std::uint32_t effective_frame_rate(std::uint32_t refresh_rate, std::uint32_t requested) {
  return std::min(std::max(refresh_rate, 1u), requested);
}

std::expected<VideoGeometry, ModuleError> display_video_geometry(const ScreenRect& display_bounds,
                                                                 std::int32_t capture_width,
                                                                 std::int32_t capture_height,
                                                                 std::optional<RecordingArea> area) {
  if (display_bounds.width() <= 0 || display_bounds.height() <= 0) {
    return std::unexpected(ModuleError::configuration_error("Selected display has invalid bounds"));
  }
  std::int64_t left = 0, top = 0, width = capture_width, height = capture_height;
  VideoGeometry g;
  if (!area) {
    g.recorded_region = {display_bounds.left, display_bounds.top,
                         static_cast<std::int32_t>(display_bounds.width()),
                         static_cast<std::int32_t>(display_bounds.height())};
  } else {
    const RecordingArea& a = *area;
    // Scale from root pixels to surface pixels; the bounds check above keeps the divisors
    // positive.
    double sx = double(capture_width) / double(display_bounds.width());
    double sy = double(capture_height) / double(display_bounds.height());
    std::int64_t x_end = std::int64_t{a.x} + a.width;
    std::int64_t y_end = std::int64_t{a.y} + a.height;
    // An end that overflows collapses onto its start, which makes the size 0 and fails the minimum
    // check below.
    if (!fits_i32(x_end)) x_end = a.x;
    if (!fits_i32(y_end)) y_end = a.y;
    // Both edges are rounded and the size is their difference, so adjoining areas meet without gap
    // or overlap. At scale 1.5 on a display starting at 0, x 101 with width 51 gives edges 152
    // (from 151.5) and 228, so 76 pixels.
    std::int32_t l = round_to_i32((double(a.x) - display_bounds.left) * sx);
    std::int32_t t = round_to_i32((double(a.y) - display_bounds.top) * sy);
    std::int32_t r = round_to_i32((double(x_end) - display_bounds.left) * sx);
    std::int32_t b = round_to_i32((double(y_end) - display_bounds.top) * sy);
    left = l;
    top = t;
    width = std::int64_t{r} - l;
    height = std::int64_t{b} - t;
    g.recorded_region = a;
  }
  auto outside = [] {
    return std::unexpected(
        ModuleError::configuration_error("The recording area is outside the captured display surface"));
  };
  // Must come before the rounding to even: with at least 2 on each side, clearing the low bit (3
  // becomes 2) cannot leave 0. It also rules out negative values ahead of the unsigned casts.
  if (left < 0 || top < 0 || width < 2 || height < 2) return outside();
  width &= ~std::int64_t{1};
  height &= ~std::int64_t{1};
  if (left + width > capture_width || top + height > capture_height) return outside();
  g.width = static_cast<std::uint32_t>(width);
  g.height = static_cast<std::uint32_t>(height);
  g.crop = {static_cast<std::uint32_t>(left), static_cast<std::uint32_t>(top),
            static_cast<std::uint32_t>(left + width), static_cast<std::uint32_t>(top + height)};
  return g;
}

// An odd size loses one pixel: 1281x721 gives 1280x720. Sizes below 2 come out as 0 without an
// error, so open_capture refuses them before calling.
VideoGeometry window_video_geometry(std::int32_t capture_width, std::int32_t capture_height) {
  VideoGeometry g;
  g.width = static_cast<std::uint32_t>(std::max(capture_width, 0)) & ~1u;
  g.height = static_cast<std::uint32_t>(std::max(capture_height, 0)) & ~1u;
  g.crop = {0, 0, g.width, g.height};
  g.recorded_region = {0, 0, static_cast<std::int32_t>(g.width), static_cast<std::int32_t>(g.height)};
  g.fit = true;
  return g;
}

std::uint64_t recording_bitrate(std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
  // 1280x720 at 15 fps gives 165,888,000 and is kept; 1920x1080 at 60 gives 1,492,992,000 and is
  // cut to the upper bound.
  std::uint64_t product = saturating_mul(saturating_mul(saturating_mul(width, height), fps), 12);
  return std::clamp<std::uint64_t>(product, 50'000'000, 200'000'000);
}

bool h264_level_allows(std::uint32_t level, std::uint64_t width_mbs, std::uint64_t height_mbs,
                       std::uint64_t mbs_per_second, std::uint64_t bitrate) {
  for (const auto& l : kLevels) {
    if (l.level != level) continue;
    // Neither side may exceed sqrt(8 x max_frame_mbs); comparing squares avoids the root. For
    // level 52 the bound is 294,912, so 543 macroblocks (294,849) pass and 544 (295,936) do not.
    std::uint64_t side_limit = saturating_mul(8, l.max_frame_mbs);
    return mbs_per_second <= l.max_mbs_per_second &&
           saturating_mul(width_mbs, height_mbs) <= l.max_frame_mbs &&
           saturating_mul(width_mbs, width_mbs) <= side_limit &&
           saturating_mul(height_mbs, height_mbs) <= side_limit && bitrate <= l.max_bitrate;
  }
  // A level that is not in the table allows nothing.
  return false;
}

std::expected<std::optional<std::uint32_t>, ModuleError> choose_h264_level(std::uint32_t width,
                                                                           std::uint32_t height,
                                                                           std::uint32_t fps,
                                                                           std::uint64_t bitrate) {
  // Partly filled macroblocks count as whole ones: a height of 1080 takes 68, not 67.5.
  std::uint64_t wm = (std::uint64_t{width} + 15) / 16;
  std::uint64_t hm = (std::uint64_t{height} + 15) / 16;
  std::uint64_t mbs = saturating_mul(saturating_mul(wm, hm), fps);
  // An empty optional is a success here, distinct from the error at the end. 1920x1080 at 60 needs
  // 120 x 68 x 60 = 489,600 macroblocks per second and returns at this point.
  if (h264_level_allows(52, wm, hm, mbs, bitrate)) return std::optional<std::uint32_t>();
  // Ascending order yields the lowest level that fits: 3840x2160 at 120 needs 3,888,000
  // macroblocks per second, too many for 52 but within 60.
  for (std::uint32_t level : {60u, 61u, 62u}) {
    if (h264_level_allows(level, wm, hm, mbs, bitrate)) return std::optional<std::uint32_t>(level);
  }
  return std::unexpected(ModuleError::configuration_error(
      fmt::format("{}x{} at {} FPS exceeds H.264 encoding limits; record a smaller area or lower the frame "
                  "rate in recording settings",
                  width, height, fps)));
}

std::int64_t frame_interval_for(std::uint32_t fps) {
  // Avoids a division by zero; the interval is then one second.
  if (fps == 0) return 10'000'000;
  // The division truncates, so 60 fps gives 166,666. The floor of 1 keeps the interval from
  // reaching 0 at rates above 10,000,000.
  return std::max<std::int64_t>(10'000'000 / std::int64_t{fps}, 1);
}

std::expected<std::string, ModuleError> partial_video_path(const std::string& output_path) {
  auto folder = output_parent_dir(output_path);
  if (!folder) return std::unexpected(std::move(folder).error());
  std::size_t slash = output_path.find_last_of('/');
  std::string name = slash == std::string::npos ? output_path : output_path.substr(slash + 1);
  // A path ending in a slash leaves an empty name, and the dot names stand for folders, so none of
  // them can name a video.
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(ModuleError::configuration_error("outputPath has an invalid file name"));
  }
  std::string dir = folder->empty() ? std::string(".") : *folder;
  // The root folder already ends in a slash. Folder "/rec" and name "demo.mp4" give
  // "/rec/.demo.mp4.kestrova-partial.mp4".
  if (dir != "/") dir += '/';
  return dir + "." + name + ".kestrova-partial.mp4";
}

std::expected<std::vector<std::string>, ModuleError> recording_file_names(const std::string& output_path) {
  ASSIGN_OR_RETURN(std::string partial, partial_video_path(output_path));
  // The partial path always contains a slash, even for a bare file name, so this yields the folder
  // with its trailing slash.
  std::string dir = partial.substr(0, partial.find_last_of('/') + 1);
  std::vector<std::string> names{output_path, partial};
  // These must match the names the tracks are written under, such as "cursor.json" and "keys.json"
  // in finish_input; a new side file has to be added here as well, or a start would not notice
  // that its name is taken.
  for (const char* side : {"cursor.json", "keys.json", "system.m4a", "mic.m4a",
                           ".system.m4a.kestrova-partial.m4a", ".mic.m4a.kestrova-partial.m4a", "camera.mov",
                           "camera.json", ".camera.kestrova-partial.mp4", ".camera.kestrova-partial.json"}) {
    names.push_back(dir + side);
  }
  // The same constant names the journal that prepare_recording_session creates.
  names.push_back(dir + std::string(kInputJournalName));
  return names;
}

}  // namespace kestrova
