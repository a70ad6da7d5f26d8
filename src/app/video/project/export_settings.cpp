/*
 * Holds the export choices to fixed lists for each format and falls back to the format's defaults.
 * A changed option goes through `update_export_settings`, which resets the dependent choices if
 * the format differs, normalises the result and only then compares it with the current settings.
 * The lists and defaults are compile-time constants, so references and views into them stay valid
 * for the whole run.
 */
#include "app/video/project/export_settings.h"

#include <algorithm>
#include <array>
#include <span>

#include "common/text/decimal.h"

namespace kestrova {

namespace {

constexpr ExportFormatDefaults kGifDefaults{"720p", "web", "20"};
constexpr ExportFormatDefaults kMp4Defaults{"4k", "studio", "30"};

constexpr std::array<std::string_view, 3> kGifResolutions = {"1080p", "720p", "480p"};
constexpr std::array<std::string_view, 5> kMp4Resolutions = {"original", "4k", "1080p", "720p", "480p"};
constexpr std::array<std::string_view, 4> kQualityPresets = {"studio", "social", "web", "web-low"};
constexpr std::array<std::string_view, 6> kGifFrameRates = {"50", "30", "25", "24", "20", "10"};
constexpr std::array<std::string_view, 7> kMp4FrameRates = {"60", "50", "30", "25", "24", "20", "10"};

// Each fallback passed below is itself in the list it goes with, so the value is always an allowed
// one afterwards. A new default must keep to that.
void keep_within(std::string& value, std::span<const std::string_view> allowed, std::string_view fallback) {
  if (std::find(allowed.begin(), allowed.end(), value) == allowed.end()) value = fallback;
}

}  // namespace

std::uint32_t parse_frame_rate(std::string_view text) {
  return parse_u32_decimal(text, LeadingPlus::Allowed).value_or(60);
}

const ExportFormatDefaults& export_defaults_for_format(std::string_view format) {
  return format == "gif" ? kGifDefaults : kMp4Defaults;
}

void ExportSettings::normalize() {
  // Settled first, since the format picks both the lists and the defaults below: gif with "60"
  // ends at "20", mp4 keeps "60".
  if (format != "mp4" && format != "gif") format = "mp4";
  bool gif = format == "gif";
  const ExportFormatDefaults& defaults = export_defaults_for_format(format);
  // The lists differ in length and so in type; the cast gives both branches one span type.
  keep_within(resolution, gif ? std::span<const std::string_view>(kGifResolutions) : kMp4Resolutions,
              defaults.resolution);
  keep_within(quality_preset, kQualityPresets, defaults.quality_preset);
  keep_within(frame_rate, gif ? std::span<const std::string_view>(kGifFrameRates) : kMp4FrameRates,
              defaults.frame_rate);
}

void ExportSettings::apply_format_defaults() {
  const ExportFormatDefaults& defaults = export_defaults_for_format(format);
  resolution = defaults.resolution;
  quality_preset = defaults.quality_preset;
  frame_rate = defaults.frame_rate;
}

bool update_export_settings(ExportSettings& current, ExportSettings changed) {
  // `normalize` alone would not reset: 1080p at 30 is allowed for gif too, yet switching from mp4
  // must give 720p, web and 20.
  if (changed.format != current.format) changed.apply_format_defaults();
  changed.normalize();
  // Compared after normalising, so a refused value that falls back to the current one is no edit.
  if (changed == current) return false;
  current = std::move(changed);
  return true;
}

}  // namespace kestrova
