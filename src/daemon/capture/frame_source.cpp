/*
 * Grabs displays over X11 through one cached grabber per monitor, for ordinary captures as well as
 * freezes. Both go through `with_device`, which finds or opens the device, runs the grab under
 * that device's lock, evicts the device if the grab failed and then records the use. Recording a
 * use moves the reaper's deadline and starts its thread when none runs; that thread later trims
 * the grabbers and the spare buffers. Freeze frames borrow a pooled buffer and hand it back
 * through their deleter, so the pool connects one freeze to the next. `stop` has to run before the
 * object goes, because the reaper works on its members.
 */
#include "daemon/capture/frame_source.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "common/expected.h"
#include "daemon/trace/trace_log.h"
#include "platform/memory/release_memory.h"
#include "platform/thread/detached_thread.h"

namespace kestrova {
namespace {

using Clock = std::chrono::steady_clock;
// Both delays count from the last use, not from each other. With a use at 0 s, the reaper looks at
// 2 s and again at 5 s.
constexpr auto kIdleTrimDelay = std::chrono::seconds(2);
constexpr auto kRestDelay = std::chrono::seconds(5);

// Waits for each device's lock in turn, so a grab in progress delays the sum. It takes a copied
// list, which lets the caller drop the cache lock first.
std::uint64_t held_device_bytes(const std::vector<SharedCaptureDevice>& devices) {
  std::uint64_t held = 0;
  for (auto& device : devices) {
    std::lock_guard g(device->lock);
    if (device->grabber) held += device->grabber->held_bytes();
  }
  return held;
}

// Callers cast width and height to unsigned after this check; a negative size would otherwise turn
// into a huge one.
std::expected<void, std::string> check_display_size(const DisplayInfo& display) {
  if (display.rect.width() < 1 || display.rect.height() < 1)
    return std::unexpected("The capture target has no visible area");
  return {};
}

std::int64_t round_half_away(double v) {
  return static_cast<std::int64_t>(std::llround(v));
}

}  // namespace

// The pool is made by its member initialiser, and no thread starts here: the reaper waits for the
// first use.
FrameSource::FrameSource(std::shared_ptr<const FrozenFrameCache> frozen) : frozen_(std::move(frozen)) {}

FrameSource::~FrameSource() {
  stop();
}

// Copies the shared pointers, so callers can lock the devices after the cache lock is released. A
// device evicted meanwhile stays alive until the copy goes.
std::vector<SharedCaptureDevice> FrameSource::cached_devices() {
  std::lock_guard g(cache_lock_);
  std::vector<SharedCaptureDevice> out;
  for (auto& [monitor, device] : devices_) out.push_back(device);
  return out;
}

// The lighter of the reaper's two steps: it spares the buffers while they are small next to the
// available memory. The sum covers grabbers and pool together, as both are dropped together.
void FrameSource::trim_idle_devices() {
  const std::uint64_t held = held_device_bytes(cached_devices()) + pool_->held_bytes();
  if (keep_idle_segments(held, platform::available_memory_bytes())) return;
  release_capture_buffers();
}

// Body of the "capture-idle-reaper" thread; it ends once nothing is left to trim.
void FrameSource::run_reaper() {
  std::unique_lock g(reaper_lock_);
  while (deadline_ && !stopped_) {
    // Also catches early and spurious wake-ups: the deadline is read again on every pass, since a
    // use may have moved it during the wait.
    if (Clock::now() < *deadline_) {
      reaper_wake_.wait_until(g, *deadline_);
      continue;
    }
    // Cleared before the lock is dropped below, so a deadline found on the next pass was set
    // either by this pass or by a use that came during the trim.
    deadline_.reset();
    if (frozen_->present()) break;  // frozen frames keep the devices warm for the crop
    // For a use at 0 s, the look at 2 s finds `rest_at` at 5 s, sets that as the next deadline and
    // does the light trim. The look at 5 s is resting, sets no deadline, and the loop ends after
    // the full release.
    const auto rest_at = last_use_ + kRestDelay;
    const bool resting = Clock::now() >= rest_at;
    if (!resting) deadline_ = rest_at;
    // Trimming can wait for a whole grab on a device lock. Holding the reaper lock through it
    // would stall every capture that ends meanwhile in `touch_capture_devices`.
    g.unlock();
    if (resting) {
      release_capture_buffers();
    } else {
      trim_idle_devices();
    }
    platform::release_process_memory();
    g.lock();
  }
  // Set under the same hold of the lock as the loop's last check. A use therefore either leaves a
  // deadline that the loop still sees, or finds this false and starts a new reaper.
  reaper_running_ = false;
}

SharedCaptureDevice FrameSource::shared_capture_device(MonitorHandle monitor) {
  {
    std::lock_guard g(cache_lock_);
    if (auto it = devices_.find(monitor); it != devices_.end()) return it->second;
  }
  // Opened without the cache lock, so a slow open for one display doesn't block lookups of others.
  // Two threads may both open a grabber for the same monitor; the later insert stays cached, and
  // the other thread still works with its own.
  auto grabber = platform::ScreenGrabber::open();
  if (!grabber) return nullptr;
  auto device = std::make_shared<CaptureDevice>();
  device->grabber = std::move(*grabber);
  std::lock_guard g(cache_lock_);
  devices_[monitor] = device;  // replaces one another thread inserted meanwhile
  return device;
}

void FrameSource::evict_capture_device(MonitorHandle monitor) {
  // Declared before the guard, so it is destroyed after the unlock: when this is the last
  // reference, the grabber closes without holding up the cache. A thread still using the device
  // keeps it alive.
  SharedCaptureDevice dropped;
  std::lock_guard g(cache_lock_);
  if (auto it = devices_.find(monitor); it != devices_.end()) {
    dropped = std::move(it->second);
    devices_.erase(it);
  }
}

void FrameSource::evict_missing_displays(const std::vector<DisplayInfo>& displays) {
  // Outlives the guard for the same reason as in `evict_capture_device`.
  std::vector<SharedCaptureDevice> dropped;
  std::lock_guard g(cache_lock_);
  std::erase_if(devices_, [&](auto& entry) {
    bool present = std::any_of(displays.begin(), displays.end(),
                               [&](const DisplayInfo& d) { return d.monitor == entry.first; });
    if (!present) dropped.push_back(entry.second);
    return !present;
  });
}

// Must be called without the reaper lock, which isn't recursive.
void FrameSource::touch_capture_devices() {
  std::lock_guard g(reaper_lock_);
  last_use_ = Clock::now();
  deadline_ = last_use_ + kIdleTrimDelay;
  // The new deadline can be earlier than the one being waited for. After a use at 0 s the reaper
  // may sleep until 5 s; a use at 2.5 s asks for 4.5 s.
  reaper_wake_.notify_all();
  if (reaper_running_ || stopped_) return;
  reaper_.join();  // an earlier reaper that ran out of work; its body has returned
  // Without a reaper the devices stay untrimmed until the next use starts one.
  auto started = platform::start_joinable_thread("capture-idle-reaper", [this] { run_reaper(); });
  // `reaper_running_` stays false here, so the next use tries again.
  if (!started) return;
  reaper_ = std::move(*started);
  reaper_running_ = true;
}

// The flag is set under the lock, so the reaper can't miss it between its check and its wait. The
// handle is moved out and joined after the unlock, because the reaper needs that lock to leave its
// loop; joining under it would deadlock.
void FrameSource::stop() {
  platform::JoinableThread reaper;
  {
    std::lock_guard g(reaper_lock_);
    stopped_ = true;
    reaper = std::move(reaper_);
  }
  reaper_wake_.notify_all();
  reaper.join();
}

// A 3840 x 2160 image at 4 bytes a pixel is 33,177,600 bytes, so holding one such buffer needs
// 2,123,366,400 bytes available. The division rounds down, and exactly 1/64 still counts as small
// enough.
bool keep_idle_segments(std::uint64_t held_bytes, std::optional<std::uint64_t> available_bytes) {
  return available_bytes && held_bytes <= *available_bytes / 64;
}

void trim_capture_device(CaptureDevice& device) {
  if (device.grabber) device.grabber->trim();
}

// Locks one device at a time, so a grab in progress finishes before its buffers go. Frames still
// shared are not in the pool and are untouched; their buffers come back to it later.
void FrameSource::release_capture_buffers() {
  for (auto& device : cached_devices()) {
    std::lock_guard g(device->lock);
    trim_capture_device(*device);
  }
  pool_->clear();
}

std::optional<CapturedPixels> FrameBufferPool::take(std::uint32_t width, std::uint32_t height,
                                                    ScreenRect rect) {
  {
    std::lock_guard g(lock_);
    // Only an exact match of both sides will do; a larger spare is not cut down.
    auto it = std::find_if(spares_.begin(), spares_.end(),
                           [&](const CapturedPixels& p) { return p.width == width && p.height == height; });
    if (it != spares_.end()) {
      CapturedPixels out = std::move(*it);
      spares_.erase(it);
      // The spare still carries the rectangle of its last use, and its old pixels too: the caller
      // must overwrite the whole image.
      out.rect = rect;
      return out;
    }
  }
  return CapturedPixels::allocate(width, height, rect);
}

void FrameBufferPool::give_back(CapturedPixels pixels) {
  std::lock_guard g(lock_);
  // With four spares held, a fifth pushes out the one that has waited longest, which also clears
  // out sizes no longer in use.
  if (spares_.size() >= kMaxSpares) spares_.erase(spares_.begin());  // the oldest
  spares_.push_back(std::move(pixels));
}

void FrameBufferPool::ensure_spare(std::uint32_t width, std::uint32_t height) {
  {
    std::lock_guard g(lock_);
    for (const CapturedPixels& p : spares_)
      if (p.width == width && p.height == height) return;
  }
  // Allocated and filled without the lock, so a freeze can take or return buffers meanwhile.
  auto fresh = CapturedPixels::allocate(width, height, {});
  if (!fresh) return;
  // Paged in now, not mid-freeze; not with zeros, which this kernel may map back to its shared zero page.
  platform::fill_prefaulted(fresh->pixels.get(), fresh->byte_size(), 0xFF);
  give_back(std::move(*fresh));
}

std::uint64_t FrameBufferPool::held_bytes() {
  std::lock_guard g(lock_);
  std::uint64_t held = 0;
  for (const CapturedPixels& p : spares_) held += p.byte_size();
  return held;
}

void FrameBufferPool::clear() {
  // Swapped out under the lock and freed after it, since this outlives the guard.
  std::vector<CapturedPixels> dropped;
  std::lock_guard g(lock_);
  dropped.swap(spares_);
}

// The deleter runs on whichever thread drops the last reference. It holds the pool weakly, so a
// frame that outlives the pool doesn't keep it alive and simply frees its pixels.
FrozenFrame share_pooled_frame(CapturedPixels pixels, std::weak_ptr<FrameBufferPool> pool) {
  return FrozenFrame(new CapturedPixels(std::move(pixels)),
                     [pool = std::move(pool)](const CapturedPixels* frame) {
                       // Made non-const above; shared as const only.
                       std::unique_ptr<CapturedPixels> owned(const_cast<CapturedPixels*>(frame));
                       if (auto alive = pool.lock()) alive->give_back(std::move(*owned));
                     });
}

std::size_t FrameSource::capture_devices_holding_buffers() {
  std::size_t n = 0;
  for (auto& device : cached_devices()) {
    std::lock_guard g(device->lock);
    if (device->grabber && device->grabber->holds_segment()) ++n;
  }
  return n;
}

// With a reference from -1920 to 0 and an image 1920 wide, a rectangle from -100 to 50 has offsets
// 1820 and 1970. The second is clamped, which gives [1820, 1920).
std::expected<PixelRect, std::string> map_rect_to_texture(const ScreenRect& rect, const ScreenRect& reference,
                                                          std::uint32_t width, std::uint32_t height) {
  const char* outside = "The capture area is outside the display bounds";
  if (reference.width() < 1 || reference.height() < 1) return std::unexpected(outside);
  double sx = static_cast<double>(width) / static_cast<double>(reference.width());
  double sy = static_cast<double>(height) / static_cast<double>(reference.height());
  // The offset is taken in 64 bits, as the difference of two 32-bit coordinates may not fit in 32.
  auto map = [](std::int64_t offset, double scale, std::uint32_t limit) {
    return static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(round_half_away(static_cast<double>(offset) * scale), 0, limit));
  };
  PixelRect p{map(std::int64_t{rect.left} - reference.left, sx, width),
              map(std::int64_t{rect.top} - reference.top, sy, height),
              map(std::int64_t{rect.right} - reference.left, sx, width),
              map(std::int64_t{rect.bottom} - reference.top, sy, height)};
  // Catches a rectangle fully outside, whose edges clamp to the same side, and one that rounds to
  // nothing: at a scale of 0.1, offsets 12 and 14 both become 1.
  if (p.x0 >= p.x1 || p.y0 >= p.y1) return std::unexpected(outside);
  return p;
}

std::expected<CapturedPixels, std::string> capture_display_once(CaptureDevice& device,
                                                                const DisplayInfo& display,
                                                                std::optional<ScreenRect> crop) {
  auto start = Clock::now();
  RETURN_IF_ERROR(check_display_size(display));
  const auto w = static_cast<std::uint32_t>(display.rect.width());
  const auto h = static_cast<std::uint32_t>(display.rect.height());
  PixelRect area{0, 0, w, h};
  if (crop) {
    ASSIGN_OR_RETURN(area, map_rect_to_texture(*crop, display.rect, w, h));
  }
  // Back to screen coordinates for the server. On a display starting at x 1920, a crop from 2020
  // gives `area.x0` 100 and a grab from 2020 again.
  ScreenRect grab{display.rect.left + static_cast<std::int32_t>(area.x0),
                  display.rect.top + static_cast<std::int32_t>(area.y0),
                  display.rect.left + static_cast<std::int32_t>(area.x1),
                  display.rect.top + static_cast<std::int32_t>(area.y1)};
  auto out = CapturedPixels::allocate(area.x1 - area.x0, area.y1 - area.y0, crop ? *crop : display.rect);
  if (!out) return std::unexpected("Not enough memory to read the screen contents");
  // The segment is sized to the whole display once, so every later crop of it fits.
  RETURN_IF_ERROR(device.grabber->prepare(std::size_t{w} * h * 4));
  if (capture_timing_enabled()) write_capture_timing("setup", Clock::now() - start);
  auto frame = timed_step("frame", [&] { return device.grabber->read_root(grab); });
  if (!frame) return std::unexpected(frame.error());
  // X leaves the padding byte undefined: a display capture is opaque.
  timed_step("read", [&] {
    platform::copy_opaque(*frame, out->pixels.get(), std::size_t{out->width} * out->height);
  });
  return std::move(*out);
}

// `use` must return a `std::expected` whose value can be default-constructed, as `result` exists
// before the lock is taken.
template <class Use>
auto FrameSource::with_device(const DisplayInfo& display, Use use)
    -> decltype(use(std::declval<CaptureDevice&>())) {
  SharedCaptureDevice device = shared_capture_device(display.monitor);
  if (!device) return std::unexpected("Failed to create the capture device");
  decltype(use(std::declval<CaptureDevice&>())) result;
  {
    std::lock_guard g(device->lock);
    result = use(*device);
  }
  // Done after the device lock is released, to keep the lock order. Any error evicts, so the next
  // capture opens a new grabber instead of reusing one in an unknown state.
  if (!result) evict_capture_device(display.monitor);
  touch_capture_devices();
  return result;
}

std::expected<CapturedPixels, std::string> FrameSource::capture_display_with_device(
    const DisplayInfo& display, std::optional<ScreenRect> crop) {
  return with_device(display,
                     [&](CaptureDevice& device) { return capture_display_once(device, display, crop); });
}

std::expected<FrozenGrab, std::string> FrameSource::capture_display_for_freeze(const DisplayInfo& display) {
  return with_device(display, [&](CaptureDevice& device) -> std::expected<FrozenGrab, std::string> {
    auto start = Clock::now();
    RETURN_IF_ERROR(check_display_size(display));
    const auto w = static_cast<std::uint32_t>(display.rect.width());
    const auto h = static_cast<std::uint32_t>(display.rect.height());
    // Taken before the grab, so a lack of memory shows up before the server is asked for anything.
    auto out = pool_->take(w, h, display.rect);
    if (!out) return std::unexpected("Not enough memory to read the screen contents");
    RETURN_IF_ERROR(device.grabber->prepare(std::size_t{w} * h * 4));
    if (capture_timing_enabled()) write_capture_timing("setup", Clock::now() - start);
    auto frame = timed_step("frame", [&] { return device.grabber->read_root(display.rect); });
    if (!frame) return std::unexpected(frame.error());
    // The server fills the overlay's picture from the segment while the frame is copied out here.
    auto picture = device.grabber->send_picture(w, h);
    timed_step("read", [&] { platform::copy_opaque(*frame, out->pixels.get(), std::size_t{w} * h); });
    FrozenGrab grab{share_pooled_frame(std::move(*out), pool_), std::nullopt};
    // The picture is optional: if sending or finishing it fails, the frame is still returned,
    // without a picture. `finish_picture` is called only after a successful send.
    if (picture && device.grabber->finish_picture()) grab.picture = *picture;
    return grab;
  });
}

void FrameSource::prewarm_display_for_freeze(const DisplayInfo& display) {
  // Checked ahead of `with_device`, where an error would evict the device and an empty display
  // would open one for nothing.
  if (!check_display_size(display)) return;
  const auto w = static_cast<std::uint32_t>(display.rect.width());
  const auto h = static_cast<std::uint32_t>(display.rect.height());
  (void)with_device(display, [&](CaptureDevice& device) -> std::expected<void, std::string> {
    RETURN_IF_ERROR(device.grabber->prepare(std::size_t{w} * h * 4));
    RETURN_IF_ERROR(device.grabber->read_root(display.rect));  // the server's side of the segment
    // An existing picture is warm already and may be on screen.
    if (!device.grabber->holds_picture(w, h)) {
      RETURN_IF_ERROR(device.grabber->send_picture(w, h));
      if (!device.grabber->finish_picture()) return std::unexpected("The X connection was lost");
    }
    return {};
  });
  // Runs after the device lock is released and even if the warm-up failed, since the buffer
  // doesn't depend on the device.
  pool_->ensure_spare(w, h);
}

std::optional<CapturedPixels> plain_capture_rect(const ScreenRect& rect) {
  if (rect.width() < 1 || rect.height() < 1) return std::nullopt;
  auto pixels = platform::plain_grab_rect(rect);
  if (!pixels) return std::nullopt;
  return std::move(*pixels);
}

// Right and bottom edges are exclusive, hence the -1: on a display from 0 to 1920, x 1919 has
// distance 0 and x 1920 has distance 1. On a tie the earlier display in the list wins.
std::optional<DisplayInfo> nearest_display(const std::vector<DisplayInfo>& displays, ScreenPoint point) {
  const DisplayInfo* best = nullptr;
  std::int64_t best_distance = 0;
  for (const DisplayInfo& d : displays) {
    // Squared distance from the point to the rectangle; 0 inside.
    std::int64_t dx = std::max<std::int64_t>(
        {std::int64_t{d.rect.left} - point.x, 0, std::int64_t{point.x} - (std::int64_t{d.rect.right} - 1)});
    std::int64_t dy = std::max<std::int64_t>(
        {std::int64_t{d.rect.top} - point.y, 0, std::int64_t{point.y} - (std::int64_t{d.rect.bottom} - 1)});
    std::int64_t distance = dx * dx + dy * dy;
    if (!best || distance < best_distance) {
      best = &d;
      best_distance = distance;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

std::optional<DisplayInfo> display_for_rect(const ScreenRect& rect) {
  // Added in 64 bits, as two large 32-bit edges could overflow before the halving. A rectangle
  // from 1900 to 2000 has its centre at 1950 and so belongs to a display starting at 1920.
  ScreenPoint centre{static_cast<std::int32_t>((std::int64_t{rect.left} + rect.right) / 2),
                     static_cast<std::int32_t>((std::int64_t{rect.top} + rect.bottom) / 2)};
  return nearest_display(platform::list_monitors(), centre);
}

bool start_capture_prewarm(const std::shared_ptr<FrameSource>& source) {
  // Captured by value: the detached thread is never joined, so its own reference must keep the
  // source alive.
  auto prewarm = [source] {
    auto displays = platform::list_monitors();
    source->evict_missing_displays(displays);
    for (const DisplayInfo& d : displays) source->prewarm_display_for_freeze(d);
    platform::release_process_memory();
  };
  return platform::start_detached_thread({}, prewarm).has_value();  // unnamed: one per "prewarm" request
}

}  // namespace kestrova
