#pragma once
// The video export options of a recording project and the choices each export format allows.
// Plain values and static tables; any thread.

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrova {

// One format's defaults, static texts.
struct ExportFormatDefaults {
  std::string_view resolution;
  std::string_view quality_preset;
  std::string_view frame_rate;
};

struct ExportSettings {
  std::string format = "mp4";             // "mp4" or "gif"
  std::string resolution = "4k";          // "original", "4k", "1080p", "720p", "480p"
  std::string quality_preset = "studio";  // "studio", "social", "web", "web-low"
  std::string frame_rate = "30";          // decimal text: "60", "50", "30", "25", "24", "20", "10"
  bool open_in_finder = true;             // show the exported file in its folder

  friend bool operator==(const ExportSettings&, const ExportSettings&) = default;

  // Brings every choice within its format's list (texts compared exactly); an unknown format becomes "mp4",
  // and a value outside its list the format's default.
  void normalize();
  // Replaces resolution, quality and frame rate by the defaults of the current format.
  void apply_format_defaults();
};

// The frame-rate text as an unsigned 32-bit decimal (one leading "+" allowed, digits only); 60 when it is
// anything else or overflows. "0" gives 0.
[[nodiscard]] std::uint32_t parse_frame_rate(std::string_view text);

// The "gif" row for exactly "gif", the mp4 row for every other text.
[[nodiscard]] const ExportFormatDefaults& export_defaults_for_format(std::string_view format);

// The export panel's one handling of a changed option: `changed` is `current` with the one new value stored.
// A new format resets the other three choices to its defaults; the result is normalised. Gives whether it
// differs from `current` (an edit to commit) and leaves the result in `current`.
bool update_export_settings(ExportSettings& current, ExportSettings changed);

}  // namespace kestrova
