#pragma once
// A clipboard image becomes a screenshot file before the editor opens it: decoded, written as PNG beside its
// target and published under the first free name, so the editor always works on a file like any capture.
//
// Background threads only (file system).

#include <expected>
#include <filesystem>
#include <string>

#include "app/capture/capture_error.h"

namespace kestrova {

// Decodes `bytes` and saves them as `target` (its folder created when missing), never replacing a file.
// The published path, or the error with its causes: "The clipboard image could not be decoded", "Could not
// write the clipboard image", or the publish failure naming where the data still is.
[[nodiscard]] std::expected<std::filesystem::path, Error> save_clipboard_image(
    const std::string& bytes, const std::filesystem::path& target);

}  // namespace kestrova
