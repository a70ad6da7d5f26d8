// The X11 desktop of a scroll capture: Qt windows on the daemon UI thread, pointer and wheel through
// XTEST. The screen grab and the global key listener come with the capture core; until then they fail
// with a plain error (native controls need the keys, so such a "start" answers UI_ERROR, and every grab
// fails with CAPTURE_FAILED): nothing pretends to capture.

#include <memory>

#include "daemon/modules/scroll_capture/scroll_capture_platform.h"
#include "daemon/modules/scroll_capture/scroll_capture_windows.h"
#include "platform/x11/pointer_input.h"

namespace kestrova {
namespace {

constexpr const char* kNoKeys =
    "Failed to install keyboard hook: the global key listener is not available on this platform yet";
constexpr const char* kNoGrab = "Screen capture is not available on this platform yet";

class X11ScrollCapturePlatform final : public ScrollCapturePlatform {
 public:
  std::expected<void, std::string> open_windows(const ScrollBounds& bounds, std::uint32_t dpi,
                                                bool native_controls, PanelActions actions) override {
    auto opened = ScrollCaptureWindows::open(bounds, dpi, native_controls, std::move(actions));
    if (!opened) return std::unexpected(std::move(opened).error());
    windows_ = std::move(*opened);
    return {};
  }
  void close_windows() override { windows_.reset(); }
  [[nodiscard]] bool has_panel() const override { return windows_ != nullptr; }
  bool start_timer(std::chrono::milliseconds period) override {
    if (!windows_) return false;
    windows_->start_timer(period);
    return true;
  }
  void stop_timer() override {
    if (windows_) windows_->stop_timer();
  }
  void repaint_panel() override {
    if (windows_) windows_->repaint_panel();
  }
  std::expected<void, std::string> listen_keys(std::function<void()>, std::function<void()>) override {
    return std::unexpected(std::string(kNoKeys));
  }
  void stop_listening_keys() override {}
  std::expected<std::vector<std::uint8_t>, std::string> grab(const ScrollBounds&) override {
    return std::unexpected(std::string(kNoGrab));
  }
  std::optional<ScreenPoint> pointer_position() override {
    auto* p = pointer();
    auto at = p ? p->position() : std::nullopt;
    if (!at) return std::nullopt;
    return ScreenPoint{at->x, at->y};
  }
  void warp_pointer(ScreenPoint to) override {
    if (auto* p = pointer()) (void)p->warp({to.x, to.y});
  }
  bool send_wheel_notch() override {
    auto* p = pointer();
    return p && p->wheel(platform::WheelNotch::TowardsUser);
  }

 private:
  // Opened on first use, on the UI thread; a failed open is retried on the next use.
  platform::PointerInput* pointer() {
    if (!pointer_) {
      if (auto opened = platform::PointerInput::open()) pointer_ = std::move(*opened);
    }
    return pointer_.get();
  }
  std::unique_ptr<platform::PointerInput> pointer_;  // UI thread only
  std::unique_ptr<ScrollCaptureWindows> windows_;    // UI thread only
};

}  // namespace

std::shared_ptr<ScrollCapturePlatform> make_scroll_capture_platform() {
  return std::make_shared<X11ScrollCapturePlatform>();
}

}  // namespace kestrova
