#pragma once
// A confirmed area selection on its way to a file: the desktop icons hidden or restored first when they
// need it, the screenshot job on a background thread, then on the main thread the freeze settled and the
// file delivered, or "Capture Failed" with the error and its causes.
//
// Threads: everything here runs on the main thread; the icon work and the job run in the background and
// come back with `post_to_main_thread`.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/capture/capture_analysis.h"
#include "app/capture/capture_error.h"
#include "app/capture/desktop_icons.h"
#include "app/capture/grab_cloak.h"
#include "app/capture/screenshot_jobs.h"
#include "app/context/generation_ledger.h"
#include "common/contract/requests.h"

namespace kestrova {

struct AppContext;
struct ScrollWaitLimits {
  std::chrono::milliseconds finish{std::chrono::seconds(120)};
  std::chrono::milliseconds cancel{std::chrono::seconds(30)};
};
class CaptureDelivery;
struct ConfirmedSelection;
struct PickedWindow;
struct EditorAttachTarget;

// The image of an editor attachment: the PNG's bytes and its size in pixels.
struct AttachmentImage {
  std::string bytes;
  double width = 0;
  double height = 0;
};
// Reads the file and its size from the bytes, then removes it whatever happened; none when either failed.
[[nodiscard]] std::optional<AttachmentImage> read_attachment_image(const std::filesystem::path& path);

struct CaptureHandoff {
  DisplayRegion region;
  CaptureMode mode = CaptureMode::Area;
  std::vector<std::uint64_t> excluded_window_ids;
  std::optional<FrozenFramesReservation> reservation;
  std::optional<CaptureGeneration> frozen_generation;
  std::optional<DesktopIconsGuard> icons_hold;
  std::optional<std::uint64_t> owning_cycle;
};

// A whole display picked as the selection.
[[nodiscard]] CaptureHandoff handoff_of_display(ConfirmedSelection selection);

class AreaCaptureRoad : public std::enable_shared_from_this<AreaCaptureRoad> {
 public:
  // `context` outlives the road. `finished` (tests, benchmarks) runs on the main thread after each capture
  // was delivered or reported, with the published path when there is one.
  [[nodiscard]] static std::shared_ptr<AreaCaptureRoad> create(
      AppContext& context, std::shared_ptr<CaptureDelivery> delivery,
      std::function<void(std::optional<std::filesystem::path>)> finished = {});

  // Takes the selection: an area screenshot, text recognition, a QR scan, a timer or a scroll capture.
  void confirm_selection(CaptureHandoff handoff);
  void hand_off_capture(CaptureHandoff handoff);
  // The screenshot of a picked window, then "Window Capture Failed" or delivery.
  void capture_window(PickedWindow window);

  // Tests shorten how long a scroll capture waits for "finish" and "cancel".
  void set_scroll_wait_limits(ScrollWaitLimits limits) { scroll_limits_ = limits; }

 private:
  AreaCaptureRoad(AppContext& context, std::shared_ptr<CaptureDelivery> delivery,
                  std::function<void(std::optional<std::filesystem::path>)> finished);
  void abandon(CaptureHandoff handoff);
  // Moves what the job settles (freeze, reservation, icon hold and its cleanup) from the hand-off.
  void hold_for_job(AreaJobHolds& job, CaptureHandoff& handoff);
  // Opens an empty preview ahead of the file when the settings will show it there.
  void pre_open_capture_preview();
  // Our windows off the screen for a live grab; the cloak brings back those it hid.
  [[nodiscard]] GrabCloak leave_screen_for_grab();
  void finish_area_capture(std::optional<CaptureGeneration> frozen, bool released,
                           std::expected<std::filesystem::path, Error> result);
  void attach_to_editor(CaptureHandoff handoff);
  void attach_capture_to_editor(std::optional<CaptureGeneration> frozen, bool released,
                                std::expected<std::filesystem::path, Error> result,
                                std::optional<AttachmentImage> image, std::uint8_t edge,
                                const EditorAttachTarget& target);
  void complete_window_capture(std::optional<CaptureGeneration> frozen, bool released,
                               std::expected<std::filesystem::path, Error> result);
  void report(std::string_view title, const std::string& message);
  void hand_off_analysis(CaptureHandoff handoff);
  void finish_analysis(std::uint64_t sequence, AnalysisOutcome outcome);
  void hand_off_scroll(CaptureHandoff handoff);

  AppContext& context_;
  std::uint64_t handoff_sequence_ = 0;  // the newest text or QR capture; older outcomes are dropped
  ScrollWaitLimits scroll_limits_;
  std::shared_ptr<CaptureDelivery> delivery_;
  std::function<void(std::optional<std::filesystem::path>)> finished_;
};

}  // namespace kestrova
