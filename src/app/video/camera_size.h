#pragma once
// The camera bubble's diameter for the size names the settings and projects keep. Pure; any thread.

#include <string_view>

namespace kestrova {

// 108 for "small", 180 for "large", 144 for any other name (names are compared exactly: "Small" is 144).
[[nodiscard]] double camera_size_px(std::string_view size_name);

}  // namespace kestrova
