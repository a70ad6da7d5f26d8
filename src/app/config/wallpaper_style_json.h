#pragma once
// The one field table of the wallpaper's gradient and window frame choices, read and written alike by the
// settings' presets ("config.json") and the editor document kept with each capture.
//
// Every key may be absent and keeps its default (the settings file needs that: a gradient without "id"
// has always read there, as the empty text). Both records also read from an array of their values in
// table order (the editor document has always accepted that). Together the rule reads every file that
// either reader accepted before to the same values.

#include <tuple>

#include "app/config/wallpaper_style.h"
#include "common/json/json_record.h"

namespace kestrova::json_record {

template <>
struct Table<GradientOption> {
  static constexpr std::string_view expecting = "struct GradientOption";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{
      field("id", &GradientOption::id),
      field("colors", &GradientOption::colors),
      field("angle", &GradientOption::angle),
  };
};

template <>
struct Table<WindowFrameSettings> {
  static constexpr std::string_view expecting = "struct WindowFrameSettings";
  static constexpr bool positional = true;
  static constexpr auto fields = std::tuple{field("style", &WindowFrameSettings::style)};
};

}  // namespace kestrova::json_record
