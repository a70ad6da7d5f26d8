#pragma once
// The daemon UI thread's own X connection: its popup windows (override-redirect, so no window manager
// moves, decorates or focuses them; an empty input shape, so clicks go through; shown without taking
// focus) and the global key observer (XInput2 raw key presses on the root window: every key is seen,
// none is grabbed or swallowed).
//
// UI thread only. The owner watches `fd()` and calls `take_key_presses` when it is readable and after
// its own calls (a reply may have queued events without the socket becoming readable again).

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/geometry/screen_rect.h"
#include "common/image/captured_pixels.h"

namespace kestrova::platform {

using XWindowId = std::uint32_t;

// The keys daemon windows listen for, with their Windows virtual-key values (what the protocol and
// the listeners speak); other keys map to 0.
enum class VirtualKey : std::uint32_t { kNone = 0, kEnter = 0x0D, kEscape = 0x1B, kSpace = 0x20 };

class XWindowSystem {
 public:
  static std::expected<std::unique_ptr<XWindowSystem>, std::string> open();
  ~XWindowSystem();
  XWindowSystem(const XWindowSystem&) = delete;
  XWindowSystem& operator=(const XWindowSystem&) = delete;

  [[nodiscard]] int fd() const;

  // A hidden popup over `rect`; WM_CLASS and WM_NAME are `class_name`.
  std::expected<XWindowId, std::string> create_popup_window(std::string_view class_name,
                                                            const ScreenRect& rect);
  // The window's background becomes `picture` (drawn 1:1 from its top-left corner); the server repaints
  // it by itself from then on.
  std::expected<void, std::string> set_window_picture(XWindowId window, const CapturedPixels& picture);
  // Asks compositors for full opacity (_NET_WM_WINDOW_OPACITY).
  void make_window_opaque(XWindowId window);
  void show_window_no_activate(XWindowId window);
  void set_window_topmost(XWindowId window);
  void destroy_window(XWindowId window);
  // Returns once the server has processed everything sent so far on this connection.
  void sync();

  // Starts or stops observing key presses; stopping drops the presses not yet taken. Error text when
  // XInput 2 is missing.
  std::expected<void, std::string> observe_keys(bool on);
  // Key presses received since the last call, oldest first.
  std::vector<VirtualKey> take_key_presses();

 private:
  struct State;
  explicit XWindowSystem(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kestrova::platform
