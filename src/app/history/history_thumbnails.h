#pragma once
// What the history window shows beside each entry: a small JPEG of every screenshot, cached under the
// configuration folder's "thumbnails" (named after the MD5 of the capture's path, so it survives runs and is
// made once), and which tracks a recording has.
//
// Threads: `generate_history_thumbnails*` decode and encode, so they run on background threads; they read
// capture files, writes only thumbnail files (atomically) and takes no lock of the history store. The other
// functions touch only the paths they name; any thread.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/history/history_store.h"

namespace kestrova {

// The longest side of a thumbnail, in pixels.
inline constexpr std::uint32_t kHistoryThumbnailSide = 300;

// A recording's tracks, in this order.
enum class RecordingFeature : std::uint8_t { Microphone = 0, SystemAudio = 1, Camera = 2, Cursor = 3 };

struct HistoryThumbnailEntry {
  std::optional<std::filesystem::path> thumbnail;  // none: nothing to show ("No preview")
  std::array<bool, 4> features{};                  // by `RecordingFeature`; all false for screenshots
  bool operator==(const HistoryThumbnailEntry&) const = default;
};

struct HistoryThumbnailRequest {
  std::string id;
  std::string path;  // the entry's `originalPath`
  HistoryItemKind kind = HistoryItemKind::Screenshot;
  HistoryThumbnailEntry result;  // filled by the job
};

// The old-style "{md5}.jpg" when it is an existing file (anything whose metadata reads and is no folder).
[[nodiscard]] std::optional<std::filesystem::path> existing_thumbnail_path(
    const std::filesystem::path& config_dir, std::string_view capture_path);
// Removes both thumbnail files of a capture when they are existing files; errors are ignored.
void remove_thumbnails(const std::filesystem::path& config_dir, std::string_view capture_path);

struct ThumbnailSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ThumbnailSize&) const = default;
};
// The size a frame of `width` × `height` is scaled to: 1 × 1 for an empty frame, the longer side brought to
// 300 when it is longer (halves rounded away from zero, each side at least 1), never enlarged.
[[nodiscard]] ThumbnailSize history_thumbnail_size(std::uint32_t width, std::uint32_t height);

// The JPEG bytes (quality 80) of the capture's thumbnail: decoded at its scaled size, else (a format the
// scaled decoder cannot read) decoded whole and fitted to 300 × 300. Failures are logged; none then.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> encode_history_thumbnail(
    const std::string& capture_path, const std::filesystem::path& target);

// The cancellation end the window keeps: the job stops between requests once the window has dropped it.
using ThumbnailJobHandle = std::shared_ptr<const int>;
[[nodiscard]] inline ThumbnailJobHandle new_thumbnail_job_handle() {
  return std::make_shared<const int>(0);
}

// Fills each request's result in order and returns the requests handled before the handle was dropped.
[[nodiscard]] std::vector<HistoryThumbnailRequest> generate_history_thumbnails(
    const std::filesystem::path& config_dir, std::vector<HistoryThumbnailRequest> requests,
    std::weak_ptr<const int> window_end);

// Takes finished results; called from the job's threads, possibly several at once.
using ThumbnailBatchSink = std::function<void(std::vector<HistoryThumbnailRequest>)>;

// The same on `workers` threads at once (the calling thread among them; at least 1), the finished
// results handed to `deliver` as they come: about every `kThumbnailBatchInterval`, and the rest at the
// end, in no set order. Returns once every request taken has been delivered.
inline constexpr std::chrono::milliseconds kThumbnailBatchInterval{100};
void generate_history_thumbnails_in_batches(const std::filesystem::path& config_dir,
                                            std::vector<HistoryThumbnailRequest> requests,
                                            const std::weak_ptr<const int>& window_end, unsigned workers,
                                            const ThumbnailBatchSink& deliver);

}  // namespace kestrova
