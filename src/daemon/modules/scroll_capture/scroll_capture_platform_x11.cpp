// The X11 desktop of a scroll capture: Qt windows on the daemon UI thread, the global key listener of
// the window services, pointer and wheel through XTEST, and grabs of the root window through the
// capture devices (shared memory, plain GetImage as the fall-back).

#include <memory>
#include <string_view>

#include "common/sync/thread_check.h"
#include "daemon/capture/frame_source.h"
#include "daemon/modules/scroll_capture/scroll_capture_platform.h"
#include "daemon/modules/scroll_capture/scroll_capture_windows.h"
#include "daemon/ui/window_services.h"
#include "platform/x11/pointer_input.h"

namespace kestrova {
namespace {

class X11ScrollCapturePlatform final : public ScrollCapturePlatform {
 public:
  explicit X11ScrollCapturePlatform(std::shared_ptr<FrameSource> frames) : frames_(std::move(frames)) {}
  ~X11ScrollCapturePlatform() override { stop_listening_keys(); }

  std::expected<void, std::string> open_windows(const ScrollBounds& bounds, std::uint32_t dpi,
                                                bool native_controls, PanelActions actions) override {
    KESTROVA_CHECK_UI_THREAD();
    auto opened = ScrollCaptureWindows::open(bounds, dpi, native_controls, std::move(actions));
    if (!opened) return std::unexpected(std::move(opened).error());
    windows_ = std::move(*opened);
    return {};
  }
  void close_windows() override {
    KESTROVA_CHECK_UI_THREAD();
    windows_.reset();
  }
  [[nodiscard]] bool has_panel() const override {
    KESTROVA_CHECK_UI_THREAD();
    return windows_ != nullptr;
  }
  bool start_timer(std::chrono::milliseconds period) override {
    KESTROVA_CHECK_UI_THREAD();
    if (!windows_) return false;
    windows_->start_timer(period);
    return true;
  }
  void stop_timer() override {
    KESTROVA_CHECK_UI_THREAD();
    if (windows_) windows_->stop_timer();
  }
  void repaint_panel() override {
    KESTROVA_CHECK_UI_THREAD();
    if (windows_) windows_->repaint_panel();
  }

  std::expected<void, std::string> listen_keys(std::function<void()> on_escape,
                                               std::function<void()> on_enter) override {
    KESTROVA_CHECK_UI_THREAD();
    stop_listening_keys();
    auto escape = add_key_listener(VirtualKey::Escape, std::move(on_escape));
    if (!escape) return std::unexpected(std::move(escape).error());
    auto enter = add_key_listener(VirtualKey::Enter, std::move(on_enter));
    if (!enter) {
      remove_key_listener(*escape);
      return std::unexpected(std::move(enter).error());
    }
    key_listeners_ = {*escape, *enter};
    return {};
  }
  void stop_listening_keys() override {
    if (!key_listeners_) return;  // nothing to stop: also the destructor's call, on whichever thread it runs
    KESTROVA_CHECK_UI_THREAD();
    remove_key_listener(key_listeners_->first);
    remove_key_listener(key_listeners_->second);
    key_listeners_.reset();
  }

  std::expected<std::vector<std::uint8_t>, std::string> grab(const ScrollBounds& b) override {
    KESTROVA_CHECK_UI_THREAD();
    const ScreenRect rect{b.x, b.y, static_cast<std::int32_t>(std::int64_t{b.x} + b.width),
                          static_cast<std::int32_t>(std::int64_t{b.y} + b.height)};
    // The panel only sits over the rectangle when the display has no room beside it; the ring is
    // outside it by construction.
    const bool hide_panel = windows_ && windows_->panel_overlaps(rect);
    if (hide_panel) {
      windows_->set_panel_visible(false);
      sync_qt_display();
    }
    auto grabbed = grab_rect(rect);
    if (hide_panel) windows_->set_panel_visible(true);
    if (!grabbed) return std::unexpected(std::move(grabbed).error());
    if (grabbed->width != static_cast<std::uint32_t>(b.width) ||
        grabbed->height != static_cast<std::uint32_t>(b.height))
      return std::unexpected(std::string("Failed to copy pixels from the screen"));
    // Blue-green-red-alpha to red-green-blue, opaque.
    std::vector<std::uint8_t> rgba(grabbed->byte_size());
    const std::uint8_t* in = grabbed->pixels.get();
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
      rgba[i] = in[i + 2];
      rgba[i + 1] = in[i + 1];
      rgba[i + 2] = in[i];
      rgba[i + 3] = 255;
    }
    return rgba;
  }

  std::optional<ScreenPoint> pointer_position() override {
    KESTROVA_CHECK_UI_THREAD();
    return platform::pointer_position();
  }
  void warp_pointer(ScreenPoint to) override {
    KESTROVA_CHECK_UI_THREAD();
    if (auto* p = pointer()) (void)p->warp(to);
  }
  bool send_wheel_notch() override {
    KESTROVA_CHECK_UI_THREAD();
    auto* p = pointer();
    return p && p->wheel(platform::WheelNotch::TowardsUser);
  }

 private:
  std::expected<CapturedPixels, std::string> grab_rect(const ScreenRect& rect) {
    platform::sync_display();
    auto display = display_for_rect(rect);
    if (!display) return std::unexpected(std::string("Capture bounds are unavailable"));
    // A device sees one display; a rectangle across displays comes whole only from the plain copy.
    if (intersect(rect, display->rect) == rect) {
      auto grabbed = frames_->capture_display_with_device(*display, rect);
      if (grabbed) return grabbed;
    }
    auto plain = plain_capture_rect(rect);
    if (!plain) return std::unexpected(std::string("Failed to copy pixels from the screen"));
    return std::move(*plain);
  }

  // Opened on first use; a failed open is retried on the next use.
  platform::PointerInput* pointer() {
    if (!pointer_) {
      if (auto opened = platform::PointerInput::open()) pointer_ = std::move(*opened);
    }
    return pointer_.get();
  }

  const std::shared_ptr<FrameSource> frames_;
  // All UI thread only.
  std::unique_ptr<platform::PointerInput> pointer_;
  std::unique_ptr<ScrollCaptureWindows> windows_;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> key_listeners_;  // Escape, Enter
};

}  // namespace

std::shared_ptr<ScrollCapturePlatform> make_scroll_capture_platform(std::shared_ptr<FrameSource> frames) {
  return std::make_shared<X11ScrollCapturePlatform>(std::move(frames));
}

}  // namespace kestrova
