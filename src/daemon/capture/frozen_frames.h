#pragma once
// Frozen display frames: the one-time capture of every display for a freeze, the crop of an area out
// of those frames, and the band filling that lets the image writer stream a huge crop without ever
// holding it whole.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/geometry/screen_rect.h"
#include "common/image/captured_pixels.h"
#include "daemon/capture/capture_gate.h"
#include "daemon/capture/frame_source.h"
#include "daemon/capture/frozen_frame_cache.h"
#include "platform/x11/monitors.h"

namespace kestrova {

// Crop limits: the writer's row limit and the largest area it encodes.
inline constexpr std::uint64_t kMaxFrozenCropPixels = 536'870'912;  // 2^29
inline constexpr std::uint32_t kMaxFrozenRowPixels = 1'048'576;

struct FrozenCrop {
  FrozenFrameList frames;  // the cached list when the crop was made; keeps the frames alive
  ScreenRect area;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<CapturedPixels> alpha_source;  // exactly width x height when set
};

// The cropped area of the current frozen frames; nullopt when nothing is frozen. Errors: "The frozen
// capture area has invalid dimensions", "The frozen capture area is too large", "... too large to
// encode", "The frozen capture row is too wide to encode", "The capture area does not intersect the
// frozen displays".
[[nodiscard]] std::expected<std::optional<FrozenCrop>, std::string> frozen_crop_for_area(
    const FrozenFrameCache& cache, const ScreenRect& area);
// The same over a given list (never nullopt for an empty list: it does not intersect).
[[nodiscard]] std::expected<FrozenCrop, std::string> frozen_crop_of(FrozenFrameList frames,
                                                                    const ScreenRect& area);

// Rows [first_row, first_row + rows) of the crop into `band` (rows * width * 4 bytes). Parts no frame
// covers are transparent black; later frames win where frames overlap; nearest-neighbour scaling.
void fill_frozen_band(const FrozenCrop& crop, std::uint32_t first_row, std::uint32_t rows,
                      std::uint8_t* band);

// Frames travel from the frozen capture thread to the freeze task through this. Any thread.
class FrozenCaptureChannel {
 public:
  // Queues a frame, or drops it when the receiver has stopped listening.
  void send(FrozenGrab frame);
  void complete();
  // Waits for `complete` until `deadline`; false on time out.
  bool wait_complete_until(std::chrono::steady_clock::time_point deadline);
  // Takes the frames queued so far, in arrival order; later sends are dropped.
  std::vector<FrozenGrab> take_and_close();

 private:
  std::mutex lock_;
  std::condition_variable completed_;
  std::vector<FrozenGrab> frames_;  // guarded by lock_
  bool complete_ = false;           // guarded by lock_
  bool closed_ = false;             // guarded by lock_
};

struct FrozenCaptureRequest {
  std::optional<MonitorHandle> priority;  // the display under the pointer: captured first
  std::shared_ptr<FrozenCaptureChannel> channel;
  std::uint64_t ticket = 0;
  CancelFlag cancelled;
};

// Body of the frozen capture thread: enters the gate, captures every display (one scoped thread per
// display when there are several), sends each frame as it finishes, signals completion and leaves the
// gate. A cancelled request sends nothing. The caller keeps `gate` and `source` alive until this returns.
void run_frozen_capture(FrozenCaptureRequest request, CaptureGate& gate, FrameSource& source);

// One whole display: the shared-memory grab (with its picture), else the plain copy, else none.
[[nodiscard]] std::optional<FrozenGrab> capture_frozen_display(FrameSource& source,
                                                               const DisplayInfo& display);

}  // namespace kestrova
