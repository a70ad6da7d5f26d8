// The X11 desktop of a scroll capture. Pointer and wheel go through XTEST; the screen grab and the
// daemon's own windows come with the capture core, and until then they fail with a plain error, so
// "start" answers UI_ERROR and nothing pretends to capture.

#include <memory>

#include "daemon/modules/scroll_capture/scroll_capture_platform.h"
#include "platform/x11/pointer_input.h"

namespace kestrova {
namespace {

constexpr const char* kNoWindows = "Scroll capture is not available on this platform yet";
constexpr const char* kNoGrab = "Screen capture is not available on this platform yet";

class X11ScrollCapturePlatform final : public ScrollCapturePlatform {
 public:
  std::expected<void, std::string> open_windows(const ScrollBounds&, std::uint32_t, bool,
                                                PanelActions) override {
    return std::unexpected(std::string(kNoWindows));
  }
  void close_windows() override {}
  [[nodiscard]] bool has_panel() const override { return false; }
  bool start_timer(std::chrono::milliseconds) override { return false; }
  void stop_timer() override {}
  void repaint_panel() override {}
  std::expected<void, std::string> listen_keys(std::function<void()>, std::function<void()>) override {
    return std::unexpected(std::string(kNoWindows));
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
};

}  // namespace

std::shared_ptr<ScrollCapturePlatform> make_scroll_capture_platform() {
  return std::make_shared<X11ScrollCapturePlatform>();
}

}  // namespace kestrova
