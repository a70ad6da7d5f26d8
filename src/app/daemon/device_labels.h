#pragma once
// How device pickers name the daemon's media devices.

#include <optional>
#include <string>
#include <vector>

#include "app/daemon/daemon_results.h"

namespace kestrova {

// A device's label, or its id when the label is empty or only white space.
[[nodiscard]] std::string device_shown_label(const MediaDevice& device);

// The system default choice of a picker: "System Default ({label})" when the default id names a listed
// device with a label, else "System Default".
[[nodiscard]] std::string system_default_label(const std::vector<MediaDevice>& devices,
                                               const std::optional<std::string>& default_id);

}  // namespace kestrova
