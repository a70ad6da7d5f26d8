#pragma once
// The daemon's one-shot screen grabber over X11 (one `FrameSource`, in the daemon context).
//
// A display's capture "device" is a `platform::ScreenGrabber` (its own X connection and a shared-memory
// segment sized to the display, and for freezes a server pixmap with the last picture). Devices are
// cached per display handle; the "capture-idle-reaper" thread trims the process heap 2 seconds after
// their last use, unless frozen frames exist. The segments, pictures and spare frozen-frame buffers stay
// through that trim while they cost nothing (see `keep_idle_segments`): new ones are paid for with a page
// fault per page on both sides, which made a capture soon after another many times slower than the next.
// Once no capture came for 5 seconds the daemon is at rest and they go too (tens of MiB at 4K, held
// for nothing between a user's captures); the first capture after that makes them again.
//
// Lock order: the cache lock is never held while a device's own lock is taken or a device is created.
// A device's lock is held for one whole grab or trim, which serialises captures of one display.
// All functions are callable from any thread; errors are texts for CAPTURE_FAILED answers.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/geometry/screen_rect.h"
#include "common/image/captured_pixels.h"
#include "daemon/capture/frozen_frame_cache.h"
#include "platform/thread/joinable_thread.h"
#include "platform/x11/monitors.h"
#include "platform/x11/screen_grab.h"

namespace kestrova {

struct CaptureDevice {
  std::mutex lock;
  std::unique_ptr<platform::ScreenGrabber> grabber;  // guarded by lock
};
using SharedCaptureDevice = std::shared_ptr<CaptureDevice>;

// Spare whole-display buffers for frozen frames: a frozen frame's buffer comes back here when its last
// reference drops, so the next freeze writes into memory that is already paged in. Any thread.
class FrameBufferPool {
 public:
  // An image of that size in a spare buffer when there is one, else a new one; nullopt without memory.
  [[nodiscard]] std::optional<CapturedPixels> take(std::uint32_t width, std::uint32_t height,
                                                   ScreenRect rect);
  void give_back(CapturedPixels pixels);
  // Pages in a spare of that size unless one is there already.
  void ensure_spare(std::uint32_t width, std::uint32_t height);
  [[nodiscard]] std::uint64_t held_bytes();
  void clear();

 private:
  static constexpr std::size_t kMaxSpares = 4;
  std::mutex lock_;
  std::vector<CapturedPixels> spares_;  // guarded by lock_
};

// A shared frame whose buffer goes back to `pool` (while the pool lives) when the last reference drops.
[[nodiscard]] FrozenFrame share_pooled_frame(CapturedPixels pixels, std::weak_ptr<FrameBufferPool> pool);

// One display grabbed for a freeze: the frame, and the device's server pixmap holding the same picture
// when one could be filled (an overlay shows it without sending the pixels again).
struct FrozenGrab {
  FrozenFrame frame;
  std::optional<std::uint32_t> picture;
};

// Whether idle devices keep segments of `held_bytes` in all: while they are at most 1/64 of the memory
// the system has available. Unknown available memory keeps nothing.
[[nodiscard]] bool keep_idle_segments(std::uint64_t held_bytes, std::optional<std::uint64_t> available_bytes);
// Caller holds `device.lock`.
void trim_capture_device(CaptureDevice& device);

// The device cache and its reaper (one, in the daemon context). The owner calls `stop` before the last
// reference goes; workers that still capture afterwards get devices but no reaper.
class FrameSource {
 public:
  // `frozen`: while it holds frames the reaper leaves the devices warm for the crop.
  explicit FrameSource(std::shared_ptr<const FrozenFrameCache> frozen);
  ~FrameSource();
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;

  // The cached device of a display, created on first use; null when it cannot be created.
  [[nodiscard]] SharedCaptureDevice shared_capture_device(MonitorHandle monitor);
  void evict_capture_device(MonitorHandle monitor);
  // Drops every cached device whose display is not in `displays`.
  void evict_missing_displays(const std::vector<DisplayInfo>& displays);
  // Records a use: the reaper trims every device 2 seconds after the last one and drops their buffers
  // 5 seconds after it.
  void touch_capture_devices();
  // Drops the segment and picture of every cached device and the spare frame buffers now (idle trim);
  // devices stay cached.
  void release_capture_buffers();
  // Number of cached devices holding a segment (tests).
  [[nodiscard]] std::size_t capture_devices_holding_buffers();
  // The whole "use a device" sequence: shared device, lock, grab, evict on failure, touch.
  [[nodiscard]] std::expected<CapturedPixels, std::string> capture_display_with_device(
      const DisplayInfo& display, std::optional<ScreenRect> crop);
  // A whole display for a freeze, through the same device sequence: the frame's buffer comes from the
  // spare pool, and the device's picture pixmap gets the same pixels. Valid until the device's next
  // freeze grab or trim.
  [[nodiscard]] std::expected<FrozenGrab, std::string> capture_display_for_freeze(const DisplayInfo& display);
  // Pages in what a freeze of `display` needs (segment, picture, a spare buffer) without replacing a
  // picture that an overlay may show.
  void prewarm_display_for_freeze(const DisplayInfo& display);
  // Ends the reaper and joins it; later touches start none.
  void stop();

 private:
  using Clock = std::chrono::steady_clock;
  [[nodiscard]] std::vector<SharedCaptureDevice> cached_devices();
  void trim_idle_devices();
  void run_reaper();

  // Lock, `use` (with the device), evict on failure, touch.
  template <class Use>
  auto with_device(const DisplayInfo& display, Use use) -> decltype(use(std::declval<CaptureDevice&>()));

  std::shared_ptr<const FrozenFrameCache> frozen_;
  std::shared_ptr<FrameBufferPool> pool_ = std::make_shared<FrameBufferPool>();

  std::mutex cache_lock_;
  std::map<MonitorHandle, SharedCaptureDevice> devices_;  // guarded by cache_lock_

  std::mutex reaper_lock_;
  std::condition_variable reaper_wake_;
  std::optional<Clock::time_point> deadline_;  // guarded by reaper_lock_: the reaper's next look
  Clock::time_point last_use_;                 // guarded by reaper_lock_
  bool reaper_running_ = false;                // guarded by reaper_lock_: the body has not returned
  bool stopped_ = false;                       // guarded by reaper_lock_
  platform::JoinableThread reaper_;            // guarded by reaper_lock_; joined by `stop`
};

// A pixel rectangle inside an image: [x0, x1) x [y0, y1).
struct PixelRect {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};
// Maps `rect` (screen coordinates) into an image of `width` x `height` that stands for `reference`,
// scaling and clamping (half away from zero). Error: "The capture area is outside the display bounds".
[[nodiscard]] std::expected<PixelRect, std::string> map_rect_to_texture(const ScreenRect& rect,
                                                                        const ScreenRect& reference,
                                                                        std::uint32_t width,
                                                                        std::uint32_t height);

// One grab of `display` (whole, or `crop` clamped to it) on a locked device; alpha 255. The result's
// `rect` is the crop when given, else the display's rectangle.
[[nodiscard]] std::expected<CapturedPixels, std::string> capture_display_once(CaptureDevice& device,
                                                                              const DisplayInfo& display,
                                                                              std::optional<ScreenRect> crop);
// The whole "use a device" sequence: shared device, lock, grab, evict on failure, touch.
[[nodiscard]] std::expected<CapturedPixels, std::string> capture_display_with_device(
    const DisplayInfo& display, std::optional<ScreenRect> crop);

// The copy without shared memory (where Windows would fall back to GDI). None when the size is empty or
// any step fails.
[[nodiscard]] std::optional<CapturedPixels> plain_capture_rect(const ScreenRect& rect);

// The display that holds the point, else the nearest one; none for an empty list.
[[nodiscard]] std::optional<DisplayInfo> nearest_display(const std::vector<DisplayInfo>& displays,
                                                         ScreenPoint point);
// The display nearest to the rectangle's centre, from a fresh display list.
[[nodiscard]] std::optional<DisplayInfo> display_for_rect(const ScreenRect& rect);

// Starts an unnamed thread that creates the devices of all displays ahead of use and pages in what a
// freeze needs; the thread holds `source`. False when the thread could not start.
bool start_capture_prewarm(const std::shared_ptr<FrameSource>& source);

}  // namespace kestrova
