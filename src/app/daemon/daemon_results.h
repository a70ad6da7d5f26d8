#pragma once
// The daemon results the client's typed calls read, with the reader's description of the first problem
// ("missing field `windowId`", "duplicate field `title`", "invalid type: string \"x\", expected struct
// WindowInfo"). Each record reads from an object (unknown keys skipped, a repeated key of the record
// refused) or from an array holding its fields in order.
//
// Thread-safety: plain values and free functions.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json/json.h"
#include "common/json/json_read.h"

namespace kestrova {

struct WindowBounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const WindowBounds&) const = default;
};

struct WindowInfo {
  std::int64_t window_id = 0;
  std::string title;
  std::string owner_name;
  std::int64_t owner_pid = 0;
  WindowBounds bounds;
  bool operator==(const WindowInfo&) const = default;
};

struct MediaDevice {
  std::string id;
  std::string label;
  bool operator==(const MediaDevice&) const = default;
};

struct MediaDeviceLists {
  std::vector<MediaDevice> microphones;
  std::vector<MediaDevice> cameras;
  std::optional<std::string> default_microphone_id;
  std::optional<std::string> default_camera_id;
  bool operator==(const MediaDeviceLists&) const = default;
};

// The desktop-wallpaper "get" result: a file path or a data URL.
struct DesktopWallpaperResult {
  enum class Type : std::uint8_t { Path, Data };
  Type type = Type::Path;
  std::string value;
  friend bool operator==(const DesktopWallpaperResult&, const DesktopWallpaperResult&) = default;
};

// The window-selector "list" result: the entries of its key "windows".
[[nodiscard]] json_read::Result<std::vector<WindowInfo>> read_window_list(const ParsedJson& result);
// The media-devices "list" result.
[[nodiscard]] json_read::Result<MediaDeviceLists> read_media_device_lists(const ParsedJson& result);
// The desktop-wallpaper "get" result {"type": "path" or "data", "value"}.
[[nodiscard]] json_read::Result<DesktopWallpaperResult> read_desktop_wallpaper_result(
    const ParsedJson& result);

}  // namespace kestrova
