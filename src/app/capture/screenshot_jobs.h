#pragma once
// The background jobs that take a confirmed area to a file: reserve the temporary file, ask the daemon,
// publish (or hand the temporary file on), then settle the frozen screen and the desktop-icons hold of the
// capture. The continuation, on the main thread, does no more than deliver or report.
//
// Threads: built on the main thread, run once on a background thread (they block on the file system and the
// daemon). A job dropped unrun gives back its reservation, hold and cleanup through their destructors.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "app/capture/capture_error.h"
#include "app/capture/capture_files.h"
#include "app/capture/capture_mode.h"
#include "app/capture/desktop_icons.h"
#include "app/context/generation_ledger.h"
#include "app/runtime/app_trace.h"

namespace kestrova {

// Where a new screenshot goes: the configured folder when it is an existing folder, else the Pictures
// folder's "Kestrova" subfolder (`pictures_folder`, "." when unknown). Nothing is created here.
[[nodiscard]] std::filesystem::path capture_target_path(const ScreenshotName& name,
                                                        const std::filesystem::path& pictures_folder);
// The user's Pictures folder from the XDG user dirs; empty when none is known.
[[nodiscard]] std::filesystem::path pictures_folder();

// What a job needs of the application: the daemon and the freeze ordering.
struct CaptureJobServices {
  std::shared_ptr<DaemonClient> daemon;
  std::shared_ptr<GenerationLedger> ledger;
  FreezeWire freeze_wire;
};

// What every screen-area job holds and settles, whichever way it ends.
struct AreaJobHolds {
  std::optional<CaptureGeneration> frozen_generation;
  std::vector<std::uint64_t> excluded_window_ids;
  DisplayRegion geometry;
  CaptureJobServices services;
  std::optional<FrozenFramesReservation> reservation;
  std::optional<DesktopIconsGuard> icons_guard;
  std::optional<CaptureCleanup> cleanup;
  // "capture request", "capture answered" and "capture published" around the daemon and the publish.
  AppTrace trace;
};

struct AreaCaptureJob : AreaJobHolds {
  ScreenshotName name;
  std::filesystem::path pictures;  // the fallback base of `capture_target_path`
};

// `geometry` holds the window's bounds (root pixels), read from the frozen frame when it covers the window.
struct WindowCaptureJob : AreaJobHolds {
  ScreenshotName name;
  std::filesystem::path pictures;
  std::uint64_t window_id = 0;
};

struct TempAreaCaptureJob : AreaJobHolds {
  std::filesystem::path temp_path;
};

struct CaptureJobResult {
  std::expected<std::filesystem::path, Error> result;
  bool released = true;  // the frozen generation was released (true without one)
};

[[nodiscard]] CaptureJobResult capture_area_to_file(AreaCaptureJob job);
// Frozen: "capture-area" over the window's bounds with `cached` and `windowId`; live: "capture-window"
// with exactly `windowId` and `path`.
[[nodiscard]] CaptureJobResult capture_window_to_file(WindowCaptureJob job);
// The file stays for the caller on success and is removed on failure.
[[nodiscard]] CaptureJobResult capture_area_to_temp(TempAreaCaptureJob job);

// The file of a text-recognition, QR or attachment capture: "{prefix}-{token}.png" created exclusively in
// a new 0700 folder of ours under `temp_root`, so no other local user can read the capture or put a file
// in its way. Dropping the holder removes the file and the folder, whichever way the capture ended.
class [[nodiscard]] PrivateCaptureFile {
 public:
  [[nodiscard]] static std::expected<PrivateCaptureFile, Error> create(
      CaptureMode mode, const std::filesystem::path& temp_root = std::filesystem::temp_directory_path());
  // The same with a prefix of the caller's ("kestrova-color-frame").
  [[nodiscard]] static std::expected<PrivateCaptureFile, Error> create_named(
      std::string_view prefix,
      const std::filesystem::path& temp_root = std::filesystem::temp_directory_path());
  PrivateCaptureFile(PrivateCaptureFile&& other) noexcept;
  PrivateCaptureFile& operator=(PrivateCaptureFile&&) = delete;
  PrivateCaptureFile(const PrivateCaptureFile&) = delete;
  PrivateCaptureFile& operator=(const PrivateCaptureFile&) = delete;
  ~PrivateCaptureFile();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  PrivateCaptureFile(std::filesystem::path folder, std::filesystem::path path)
      : folder_(std::move(folder)), path_(std::move(path)) {}
  std::filesystem::path folder_;  // empty once moved from
  std::filesystem::path path_;
};

struct OverlayFrame;

// The colour picker's frame: `area` captured through the daemon into a private file under `temp_root`,
// decoded, and the file removed whatever happened. Nothing when the capture fails or what it wrote is no
// image. Blocks; background threads only.
[[nodiscard]] std::shared_ptr<const OverlayFrame> color_frame_path(
    DaemonClient& daemon, const AreaCaptureTarget& area, std::optional<FrozenFramesReservation> frames,
    const std::filesystem::path& temp_root = std::filesystem::temp_directory_path());

// "kestrova-ocr", "kestrova-qrcode", "kestrova-editor"; "kestrova-capture" for any other mode.
[[nodiscard]] std::string_view temp_file_prefix(CaptureMode mode);

// A failed request whose reply says the daemon wrote nothing: the empty reservation is removed and the
// error returned as it is. Anything else keeps the file and says where the capture data may be.
[[nodiscard]] Error annotate_capture_failure(Error error, const std::filesystem::path& temp);

}  // namespace kestrova
