#pragma once
// Choosing the camera to open from what the application asked for: a device id, a friendly name, both or
// neither. The id wins; the name is a fallback for an id that went stale. Pure; any thread.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/camera/v4l2_devices.h"

namespace kestrova {

// One enumerated camera: id (never empty), friendly name (as listed, untrimmed) and what opens it.
using CameraDeviceEntry = platform::CameraDeviceInfo;

enum class CameraSelectionError { NoDevice, AmbiguousName, AmbiguousMatch, NotAvailable };

[[nodiscard]] std::string_view camera_selection_message(CameraSelectionError error);

// Keeps the entries with a non-empty id and a name that is not empty after trimming white space; invalid
// UTF-8 in a name becomes U+FFFD. Order kept.
[[nodiscard]] std::vector<CameraDeviceEntry> listable_camera_entries(std::vector<CameraDeviceEntry> entries);

// Id first (ASCII case ignored), then the name: equal ignoring ASCII case, then contained either way.
// Requested texts that are empty after trimming count as absent.
[[nodiscard]] std::expected<CameraDeviceEntry, CameraSelectionError> select_camera_device(
    std::vector<CameraDeviceEntry> entries, const std::optional<std::string>& requested_id,
    const std::optional<std::string>& requested_name);

}  // namespace kestrova
