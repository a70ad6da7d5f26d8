#pragma once
// The short road of every screenshot file: an empty temporary file reserved beside the final name, the
// daemon's PNG written into it, a look at what arrived, and publishing under the first free name. An
// existing file is never replaced: a hard link and a create-new open both fail on a taken name and the next
// "Name (n)" is tried, so concurrent publishers into one folder need no lock.
//
// Threads: everything here blocks on the file system or the daemon; call it from background threads only.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/capture/capture_error.h"
#include "app/context/generation_ledger.h"
#include "common/contract/requests.h"
#include "platform/fs/atomic_file.h"

namespace kestrova {

class DaemonClient;
class SettingsStore;

inline constexpr std::string_view kScreenshotNoImage = "The screenshot produced no image";
inline constexpr std::string_view kScrollNoImage = "The scroll capture produced no image";

// "{nanoseconds since 1970}-{process counter}-{pid}": unique across threads and processes.
[[nodiscard]] std::string capture_token();

// The configured screenshots folder text (unchanged, possibly empty) and the new screenshot's file name.
struct ScreenshotName {
  std::string folder_text;
  std::string file_name;
};
[[nodiscard]] ScreenshotName screenshot_record_name(const SettingsStore& settings);

// The name tried for the `n`th clash: "Shot (2).png", "a.tar (1).gz", "Shot (1)"; the target for 0.
[[nodiscard]] std::filesystem::path numbered_candidate(const std::filesystem::path& target, std::uint32_t n);

// Creates the target's folder (with ancestors) and an empty ".kestrova-{token}.tmp.png" in it, exclusively.
[[nodiscard]] std::expected<std::filesystem::path, Error> temp_capture_path(
    const std::filesystem::path& target);

// The area the daemon captures into the temporary file.
struct AreaCaptureTarget {
  DisplayRegion region;
  std::optional<std::uint64_t> window_id;
  std::vector<std::uint64_t> excluded_window_ids;
};

// Asks the daemon for "capture-area" into `temp`. With a reservation the request waits until the
// generation's freeze is settled and asks for the frozen frame when the screen is frozen for it; the
// reservation is given back once the daemon answered.
[[nodiscard]] std::expected<void, Error> request_area_capture(
    DaemonClient& daemon, const AreaCaptureTarget& area, const std::filesystem::path& temp,
    std::optional<FrozenFramesReservation> reservation);

// How publishing makes the second name; a seam so tests can refuse links like a volume without them.
using LinkStep = std::function<std::expected<void, platform::IoError>(const std::filesystem::path& existing,
                                                                      const std::filesystem::path& new_name)>;

// Publishes `temp` under the first free candidate of `target` (link, else a create-new copy) and removes
// `temp`. A failure leaves `temp` in place.
[[nodiscard]] std::expected<std::filesystem::path, Error> publish_capture_file(
    const std::filesystem::path& temp, const std::filesystem::path& target, const LinkStep& link = {});

// Checks what the daemon wrote: missing or empty is `no_image_message` (an empty file is removed), content is
// published. A failed publish says where the capture data still is.
[[nodiscard]] std::expected<std::filesystem::path, Error> finalize_capture_file(
    const std::filesystem::path& temp, const std::filesystem::path& target, std::string_view no_image_message,
    const LinkStep& link = {});

}  // namespace kestrova
