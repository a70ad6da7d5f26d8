#pragma once
// Fetching a release's package into the per-user updates folder and handing it over for installation.
// `download_update` blocks (a background thread); no shared state beyond the progress callback.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/update/update_check.h"
#include "app/update/update_status.h"

namespace kestrova {

// "$XDG_CACHE_HOME/kestrova/updates" ("~/.cache" when the variable is unset or relative). Never the shared
// temporary folder: the package is executed later, so only we may write where it lies.
[[nodiscard]] std::optional<std::filesystem::path> updates_dir();

// Called with the fraction done (0..1) after every chunk while the expected length is known.
using DownloadProgress = std::function<void(float fraction)>;

// Streams the package in chunks of up to 64 KiB into "part-{pid}-{ns}" inside `dir` (created 0700 and
// checked to be ours), hashing it with SHA-512 as it is written, then fsyncs it and compares the Base64
// digest with the published checksum (both trimmed, exact) before renaming it to its own name. The file
// name is checked once the server has answered and before any body byte is read or any file is created.
// Every failure after the part file exists removes it. Gives the package's path.
[[nodiscard]] std::expected<std::filesystem::path, std::string> download_update(
    const ReleaseSource& source, const AvailableUpdate& update, const std::filesystem::path& dir,
    const DownloadProgress& progress);

// Starts the downloaded installer with `kPackageSilentArgument` in a session of its own and returns
// without waiting; the caller then quits so that it can replace us.
[[nodiscard]] std::expected<void, std::string> start_update_package(const std::filesystem::path& package);

}  // namespace kestrova
