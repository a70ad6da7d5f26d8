#pragma once
// The gradient and window frame choices of a wallpaper, shared by the settings' presets and the editor
// document (the same keys in both files). Plain values.

#include <string>
#include <vector>

namespace kestrova {

struct GradientOption {
  std::string id;                   // a gradient preset or a built-in wallpaper picture
  std::vector<std::string> colors;  // colour texts, first stop to last
  double angle = 0;                 // degrees
  bool operator==(const GradientOption&) const = default;
};

struct WindowFrameSettings {
  std::string style = "none";  // "none", "macos-light", "macos-dark", "windows-light", "windows-dark"
  bool operator==(const WindowFrameSettings&) const = default;
};

}  // namespace kestrova
