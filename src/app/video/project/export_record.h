#pragma once
// The export options of a project ("exportSettings" of state.json).

#include <string>

namespace kestrova {

struct ExportSettings {
  std::string format = "mp4";
  std::string resolution = "4k";
  std::string quality_preset = "studio";
  std::string frame_rate = "30";  // decimal text
  bool open_in_finder = true;
  bool operator==(const ExportSettings&) const = default;
};

}  // namespace kestrova
